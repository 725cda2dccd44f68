// The HTTPS links of the eQSL and LoTW flows and the eQSL accounts they read.
#include <cstdlib>

#include "desktop/eqsl_arms.h"
#include "http/fetch.h"
#include "json/error.h"
#include "json/language.h"
#include "store/meta.h"

namespace vantrel::desktop {
namespace {

// The application/x-www-form-urlencoded form of a query value.
std::string form_value(std::string_view value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // The bytes are taken as unsigned so that c >> 4 stays within 0 to 15 for bytes of 0x80 and
    // above. The two UTF-8 bytes C3 A9 become %C3%A9, and a literal plus becomes %2B, since a bare
    // plus stands for a space.
    for (unsigned char c : value) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
            c == '.' || c == '_')
            out += static_cast<char>(c);
        else if (c == ' ')
            out += '+';
        else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string endpoint(const char* variable, std::string_view fallback) {
    // A variable that is set but empty counts as unset, so the fallback is used.
    if (const char* value = std::getenv(variable); value && *value) return value;
    return std::string(fallback);
}

struct HttpsLotw final : lotw::Transport {
    std::string fetch_report(const std::string& user, const std::string& password, const std::string& since) override {
        // An empty since is sent as 1900-01-01, a date early enough to leave no confirmation out.
        std::string url = endpoint("VANTREL_LOTW_ENDPOINT", "https://lotw.arrl.org") + "/lotwuser/lotwreport.adi?login=" +
                          form_value(user) + "&password=" + form_value(password) +
                          "&qso_query=1&qso_qsl=yes&qso_qsldetail=yes&qso_qslsince=" +
                          form_value(since.empty() ? "1900-01-01" : since);
        http::FetchOptions options;
        options.time_limit = std::chrono::seconds(300);
        // Caps the answer at 134,217,728 bytes, beside the five-minute time limit.
        options.max_body = 128u * 1024 * 1024;
        try {
            std::string text = http::fetch_url_text(url, options);
            // The URL carries the password, so its characters are overwritten before it is
            // released, here and again when the fetch throws Error.
            std::fill(url.begin(), url.end(), '\0');
            return text;
        } catch (const Error&) {
            std::fill(url.begin(), url.end(), '\0');
            // Takes the place of the fetch error's own text, which is not passed on.
            throw Error(bilingual("Nie można połączyć się z LoTW. Spróbuj ponownie.", "Cannot connect to LoTW. Try again."));
        }
    }
};

struct HttpsEqsl final : eqsl::Service {
    std::string upload_adif(const std::string&, const std::string&, const std::string&) override {
        throw Error(bilingual("Nie można połączyć się z eQSL. Spróbuj ponownie.", "Cannot connect to eQSL. Try again."));
    }
    std::string download_inbox(const std::string&, const std::string&, const std::string&) override {
        throw Error(bilingual("Nie można połączyć się z eQSL. Spróbuj ponownie.", "Cannot connect to eQSL. Try again."));
    }
};

struct SenderFields {
    Uuid secret;
    std::string nickname;
};

}  // namespace

lotw::Transport& lotw_transport() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // usable and callers share one object.
    static HttpsLotw transport;
    return transport;
}

eqsl::Service& eqsl_service() {
    static HttpsEqsl service;
    return service;
}

eqsl::Senders load_eqsl_senders(store::Store& store) {
    static const json::Record<SenderFields> rec{
        "Account",
        {json::field("secret", &SenderFields::secret, json::rule::uuid()),
         json::field("nickname", &SenderFields::nickname, json::rule::text(), json::Presence::Absent,
                     json::Presence::Absent)},
        true,
    };
    const std::optional<std::string> text =
        store::get_json_text(store.connection(), store::Table::meta, store::meta_keys::eqsl_accounts);
    eqsl::Senders out;
    // No stored accounts entry gives an empty result, not an error.
    if (!text) return out;
    json::parse_record_text(*text, [&](const json::Decoder& d, const json::Value& v) {
        d.check(v);
        if (v.type != json::Type::Object) d.invalid_type(v, "a map");
        for (const json::Member& m : v.members) {
            // Refuses a key flagged invalid before the account under it is read.
            if (!m.key_valid) d.syntax_error();
            const SenderFields f = json::read_record(d, m.value, rec);
            // If two members share a key, the later account replaces the earlier one.
            out.insert_or_assign(m.key, eqsl::Sender{f.secret, f.nickname});
        }
        return 0;
    });
    return out;
}

}  // namespace vantrel::desktop
