// POSIX only: what belongs to a file beyond its bytes and permission bits.
#pragma once

namespace tw::platform {

// Gives the file `to` exactly the extended attributes of `from` (ACLs
// included: system.posix_acl_access and _default): each one copied, and any
// that `to` got by inheritance and `from` lacks removed. False when one of
// them cannot be read or set; errno tells why.
bool CopyExtendedAttributes(int from, int to);

}  // namespace tw::platform
