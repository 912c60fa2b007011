// The hosted machine's disk: a disk image file.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "platform/kit/Machine.h"

namespace Hosted {

// Opens the disk image at path for reading and writing. A missing file is
// made as a blank disk of newDiskSizeMb megabytes. Throws Kit::Exception with
// a message when the file cannot be opened or made.
std::unique_ptr<Kit::Machine::BlockDevice> OpenDiskImage(const std::string& path, uint64_t newDiskSizeMb);

} // namespace Hosted
