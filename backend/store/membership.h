#pragma once
// Changes of a collection's membership: the administrator admitting a device (by pairing code
// or invitation), a device joining with the grant set it received, and the administrator
// revoking a device.
//
// Each writes in one BEGIN IMMEDIATE transaction; on any failure nothing of it stays.
#include <optional>
#include <string_view>
#include <vector>

#include "base/uuid.h"
#include "store/collection.h"
#include "store/projection_port.h"
#include "store/store.h"

namespace vantrel::store {

// The most grants a collection holds; a larger set could not be checked as a whole again.
inline constexpr size_t kMaxGrants = 64;
inline constexpr std::string_view kCollectionLimitMessage = "prototype collection limit exceeded";
inline constexpr std::string_view kDuplicateKeysMessage = "duplicate device keys";

// On the administrator device: admits `newcomer`, redeeming the invitation whose token is
// given (none for code pairing), and returns every grant of the collection in id order, read
// after the commit.
std::vector<SignedGrant> enroll_peer(Store& store, const Device& newcomer, std::optional<std::string_view> token);

// On the joining device: makes it a member of `context` with the grants received from the
// host, one of which must describe this device exactly. Refused joins write nothing.
void save_join(Store& store, const Context& context, const std::vector<SignedGrant>& grants);

// On the administrator device: signs and stores the revocation of `device` (its chain stays
// valid up to its last event known here), forgets it as a peer and rebuilds the views through
// `projection`, all in one transaction. When a revocation of the device is stored already, the
// one that prevails (store/revocations.h) stays and is returned. A key holder that knows it is
// revoked itself refuses (`refuse_if_removed`), as it refuses to enroll.
SignedRevocation revoke_device(Store& store, const Uuid& device, ProjectionPort& projection);

}  // namespace vantrel::store
