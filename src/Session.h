// A session: the sign-in that opens one (the login, then the account's home)
// and the logout that ends it. The start-up opens the first session; the
// shell's logout command ends one and opens the next.
#pragma once

namespace Session {

// The login, then the account's home path. A home that cannot be made is
// reported with its cause and the login starts over.
void SignIn();
// Back through the login; the file system, first-run, network and banner
// steps of the start-up are not repeated.
void Logout();

} // namespace Session
