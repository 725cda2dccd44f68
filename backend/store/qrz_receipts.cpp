/*
 * Changes single receipts inside one stored JSON object without decoding and rewriting the others.
 * Construction reads the row and indexes its members as views into the text; a text that strays
 * from the expected byte form is parsed into a map instead. Lookups answer from whichever of the
 * two was built. Changes are only queued until the final write, which merges them in id order with
 * the untouched stretches of the old text.
 */
#include "store/qrz_receipts.h"

#include <algorithm>
#include <array>

#include "json/writer.h"
#include "store/meta.h"
#include "store/tables.h"

namespace vantrel::store {
namespace {

// Moves `at` past the literal only on a full match and leaves it alone otherwise, so a caller can
// try one literal and then another. `at` must not exceed the text's size, or the subtraction would
// wrap.
bool take(std::string_view text, size_t& at, std::string_view literal) {
    if (text.size() - at < literal.size() || text.substr(at, literal.size()) != literal) return false;
    at += literal.size();
    return true;
}

// A string of printable ASCII that needs no escape; `out` is its content. Anything else is left
// to the full reader.
bool take_plain_string(std::string_view text, size_t& at, std::string_view& out) {
    if (at >= text.size() || text[at] != '"') return false;
    size_t end = at + 1;
    for (; end < text.size() && text[end] != '"'; ++end) {
        const auto c = static_cast<unsigned char>(text[end]);
        // Without escapes the bytes between the quotes are already the decoded content, which lets
        // `out` point straight into the text.
        if (c < 0x20 || c >= 0x7F || c == '\\') return false;
    }
    if (end >= text.size()) return false;
    out = text.substr(at + 1, end - at - 1);
    at = end + 1;
    return true;
}

// The lower-case hyphenated form `Uuid::str` writes; its byte order is the ids' order.
bool written_id(std::string_view key) {
    if (key.size() != 36) return false;
    for (size_t i = 0; i < key.size(); ++i) {
        const char c = key[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Writes no separating comma; the caller adds it. `scan` matches these literals byte for byte, so
// a change to the layout here must be made there too, or written rows fall back to the full parse.
void append_qrz_receipt_member(std::string& out, const Uuid& id, const qrz::Receipt& receipt) {
    out += '"';
    id.append_to(out);
    out += "\":{\"fingerprint\":";
    json::append_quoted(out, receipt.fingerprint);
    out += receipt.confirmed ? ",\"confirmed\":true,\"checked_at\":" : ",\"confirmed\":false,\"checked_at\":";
    json::append_quoted(out, receipt.checked_at);
    out += '}';
}

QrzReceiptUpdate::QrzReceiptUpdate(Connection& connection) : connection_(connection) {
    text_ = get_json_text(connection, Table::meta, meta_keys::qrz_receipts);
    if (text_ && !scan()) {
        // A scan that stops halfway leaves members behind whose views point into `text_`; they go
        // before the text is dropped.
        members_.clear();
        whole_ = parse_qrz_receipts(*text_);
        text_.reset();
    }
}

bool QrzReceiptUpdate::scan() {
    const std::string_view text = *text_;
    size_t at = 0;
    if (!take(text, at, "{")) return false;
    if (take(text, at, "}")) return at == text.size();
    while (true) {
        Member m;
        const size_t begin = at;
        if (!take_plain_string(text, at, m.key) || !written_id(m.key)) return false;
        // Strictly ascending keys are what the binary search in `stored` and the merge in `write`
        // rely on.
        if (!members_.empty() && !(members_.back().key < m.key)) return false;  // unordered or twice
        if (!take(text, at, ":{\"fingerprint\":") || !take_plain_string(text, at, m.fingerprint)) return false;
        if (take(text, at, ",\"confirmed\":true")) m.confirmed = true;
        else if (!take(text, at, ",\"confirmed\":false")) return false;
        if (!take(text, at, ",\"checked_at\":") || !take_plain_string(text, at, m.checked_at) || !take(text, at, "}"))
            return false;
        // From the key's opening quote through the closing brace, without the comma that follows.
        m.text = text.substr(begin, at - begin);
        members_.push_back(m);
        if (take(text, at, "}")) return at == text.size();
        if (!take(text, at, ",")) return false;
    }
}

std::optional<QrzReceiptUpdate::Stored> QrzReceiptUpdate::stored(const Uuid& id) const {
    if (whole_) {
        const auto found = whole_->find(id);
        if (found == whole_->end()) return std::nullopt;
        return Stored{found->second.fingerprint, found->second.confirmed, found->second.checked_at};
    }
    const std::array<char, 36> chars = id.chars();
    const std::string_view key(chars.data(), chars.size());
    // Callers that ask in id order find each receipt a few members after the one before.
    const size_t n = members_.size();
    size_t lo = 0, hi = n;
    // Gallops forward from the last hit with doubling steps, then searches only the last gap. With
    // the cursor at 10 it probes 11, 12, 14, 18; if 14 is still below the key and 18 is not, the
    // range left is 15 to 18. A key at or before the cursor searches the whole list.
    if (cursor_ < n && members_[cursor_].key < key) {
        lo = cursor_ + 1;
        size_t step = 1, probe = lo;
        while (probe < n && members_[probe].key < key) {
            lo = probe + 1;
            step *= 2;
            probe = cursor_ + step;
        }
        hi = std::min(n, probe + 1);
    }
    const auto found =
        std::lower_bound(members_.begin() + static_cast<std::ptrdiff_t>(lo), members_.begin() + static_cast<std::ptrdiff_t>(hi),
                         key, [](const Member& m, std::string_view k) { return m.key < k; });
    cursor_ = static_cast<size_t>(found - members_.begin());
    if (found == members_.end() || found->key != key) return std::nullopt;
    return Stored{found->fingerprint, found->confirmed, found->checked_at};
}

void QrzReceiptUpdate::set(const Uuid& id, qrz::Receipt receipt) { changes_.emplace_back(id, std::move(receipt)); }

void QrzReceiptUpdate::write() {
    if (whole_) {
        for (auto& [id, receipt] : changes_) whole_->insert_or_assign(id, std::move(receipt));
        changes_.clear();
        put_qrz_receipts_text(connection_, write_qrz_receipts(*whole_));
        return;
    }
    const auto by_id = [](const auto& a, const auto& b) { return a.first < b.first; };
    // The sort must be stable: equal ids keep the order in which they were set, and the loop below
    // takes the last of them.
    if (!std::is_sorted(changes_.begin(), changes_.end(), by_id)) std::stable_sort(changes_.begin(), changes_.end(), by_id);
    std::string out;
    out.reserve((text_ ? text_->size() : 0) + changes_.size() * 160 + 2);
    out += '{';
    // Untouched members stand next to each other in the text: a run of them is copied at once.
    size_t next = 0;
    // Copies the members below `key` that are not yet written, as one span with the commas between
    // them. With members a, b, d and changes to b and c, it copies a, the old b is skipped, the
    // new b and c are written, and the last call copies d.
    const auto copy_until = [&](std::string_view key) {
        const size_t from = next;
        while (next < members_.size() && members_[next].key < key) ++next;
        if (next == from) return;
        // More than the opening brace means a member already stands before this one.
        if (out.size() > 1) out += ',';
        const char* begin = members_[from].text.data();
        const char* end = members_[next - 1].text.data() + members_[next - 1].text.size();
        out.append(begin, static_cast<size_t>(end - begin));
    };
    for (size_t c = 0; c < changes_.size(); ++c) {
        if (c + 1 < changes_.size() && changes_[c + 1].first == changes_[c].first) continue;  // the later one wins
        const std::array<char, 36> chars = changes_[c].first.chars();
        const std::string_view key(chars.data(), chars.size());
        copy_until(key);
        // The old member of a changed id is stepped over, so the id appears once in the result.
        if (next < members_.size() && members_[next].key == key) ++next;
        if (out.size() > 1) out += ',';
        append_qrz_receipt_member(out, changes_[c].first, changes_[c].second);
    }
    copy_until(std::string_view("\x7f"));  // past every id
    out += '}';
    // The members still describe the row as it was read, so one object serves one write.
    changes_.clear();
    put_qrz_receipts_text(connection_, out);
}

}  // namespace vantrel::store
