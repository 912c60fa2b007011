// The hosted machine's devices (filled in by the hosted front ends).
