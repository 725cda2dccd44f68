#pragma once
// Admitting a device by invitation: the administrator issues a ticket naming the collection,
// itself, where it listens and a one-time token (only the token's SHA-256 stays in its store);
// the joining device checks the ticket against the authority fingerprint its user typed, opens
// a session to the issuer, redeems the token and stores what comes back.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.h"
#include "network/sync.h"
#include "store/collection.h"
#include "store/store.h"

namespace vantrel::network {

inline constexpr size_t kMaxTicketBytes = 16384;
inline constexpr uint32_t kMaxInvitationLifetime = 3600;

struct Ticket {
    std::string protocol;
    std::string address;
    store::Context context;
    store::Device server;
    std::string token;
    int64_t expires = 0;
    bool operator==(const Ticket&) const = default;
};

json::Value to_value(const Ticket& ticket);
// Two spaces a level, one member a line, no final line break.
std::string ticket_to_text(const Ticket& ticket);
// Any JSON layout; unknown, repeated, missing and mistyped members are refused.
Ticket ticket_from_text(std::string_view text);

// `now` in Unix seconds; the lifetime in 1..3600 seconds.
Ticket issue_invitation(store::Store& store, std::string_view address, uint32_t lifetime, int64_t now);

// Joins the ticket's collection; nothing is stored unless the issuer's answer checks out.
void join_with_ticket(store::Store& store, const Ticket& ticket, std::string_view fingerprint, Dialer& dialer,
                      const std::optional<std::string>& own_address, int64_t now);

}  // namespace vantrel::network
