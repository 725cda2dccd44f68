// The reference_marks request: what the log already knows of a contact being typed.
#include <string>
#include <vector>

#include "requests/catalogs/catalog_marks.h"
#include "logbooks/store_access.h"
#include "requests/log/log_arms.h"
#include "log_index/log_news.h"
#include "log_index/log_index.h"
#include "model/text.h"
#include "base/ascii.h"
#include "base/utc_date.h"
#include "programs/cache.h"
#include "statistics/confirmations.h"
#include "rules/confirmation.h"

namespace vantrel::requests {

using log_index::LogIndex;
using log_index::with_log_index;
namespace {

using json::Value;

// Two names match when they are equal ignoring ASCII case, or when both are names of the WWFF
// program, which may be written differently.
bool same_program(std::string_view a, std::string_view b) {
    return ascii_iequal(a, b) || (rules::is_wwff_program(a) && rules::is_wwff_program(b));
}

// The minimum score of the first activator program for this reference program that has one.
Value activator_target(const Value& programs, const std::string& program) {
    // Programs are tried in list order, and one that lacks a needed part is passed over rather
    // than ending the search.
    for (const Value& p : programs.items) {
        const Value* rules = p.find("rules");
        if (!rules) continue;
        const Value* role = rules->find("role");
        const Value* reference = rules->find("reference_program");
        const Value* requirements = rules->find("requirements");
        const Value* minimum = requirements && requirements->is_object() ? requirements->find("minimum_score") : nullptr;
        // The role must be exactly "activator", while the program name may differ in ASCII case. A
        // minimum score not held as an unsigned integer does not count, and the search goes on.
        if (role && role->is_string() && role->str == "activator" && reference && reference->is_string() &&
            ascii_iequal(reference->str, program) && minimum && minimum->type == json::Type::U64)
            return Value::from_u64(minimum->u64);
    }
    // No match gives null, so the reply still has a "target" member.
    return Value::null();
}

}  // namespace

// Works in two passes over the same lists: the first asks the index for numbers, the second builds
// the reply and adds catalog and program data. Both passes must filter and order the references
// alike, since the numbers are matched to them by position.
Value reference_marks_arm(logbooks::DesktopState& state, const ReferenceMarksRequest& request) {
    store::Store store = logbooks::open_logbook_store(state);
    model::Qso typed;
    typed.band = request.draft.band;
    typed.mode = request.draft.mode;
    typed.gridsquare = request.draft.gridsquare;
    // A blank value is left out of the fields instead of being stored as an empty one. Band, mode
    // and gridsquare above are passed on as sent.
    auto put = [&](const char* name, const std::string& value) {
        std::string_view t = model::trim_unicode_whitespace(value);
        if (!t.empty()) typed.fields.emplace(name, std::string(t));
    };
    put("DXCC", request.draft.dxcc);
    put("CQZ", request.draft.cqz);
    put("STATE", request.draft.state);
    // Taken once, so that the activation counts below use the same UTC day even if midnight passes
    // meanwhile.
    const std::string today = utc_date_today();
    const std::string call(model::trim_unicode_whitespace(request.draft.call));

    // What the log knows, read at once; the catalogs and programs are read after.
    struct Log {
        // One number for each Remote reference in counts, and one for each Local own reference in
        // activation, both in request order.
        std::vector<uint64_t> counts, activation;
        std::vector<std::string> news;
        uint64_t in_activation = 0;
    };
    // The answers are copied into a plain struct, so nothing built later refers to the index.
    Log log = with_log_index(state, store, [&](const LogIndex& index, store::Connection&) {
        Log out;
        for (const model::Reference& ref : request.references)
            if (ref.side == model::Side::Remote) out.counts.push_back(index.reference_count(ref.program, ref.code));
        out.news = index.news_against_log(typed);
        for (const model::Reference& own : request.own)
            if (own.side == model::Side::Local) out.activation.push_back(index.todays_with_own(today, own.program, own.code));
        // Without a call there is no contact to look for, and the count stays 0.
        if (!call.empty()) out.in_activation = index.todays_in_activation(today, call, request.own);
        return out;
    });

    Value marks = Value::array();
    // Steps forward only for Remote references. With a Local one followed by Remote A and B,
    // counts holds two numbers, and A reads counts[0] and B counts[1].
    size_t at = 0;
    for (const model::Reference& ref : request.references) {
        if (ref.side != model::Side::Remote) continue;
        const uint64_t count = log.counts[at++];
        bool p2p = false;
        // One Local own reference of the same program is enough; its code plays no part.
        for (const model::Reference& o : request.own)
            p2p = p2p || (o.side == model::Side::Local && same_program(o.program, ref.program));
        Value mark = Value::object();
        mark.add("program", Value::string(ref.program));
        mark.add("code", Value::string(ref.code));
        mark.add("count", Value::from_u64(count));
        mark.add("new", Value::from_bool(count == 0));
        mark.add("p2p", Value::from_bool(p2p));
        mark.add("catalog", catalog_mark(state, store, ref.program, ref.code));
        marks.push(std::move(mark));
    }

    // Used twice: to look up the targets below and then as the "programs" member, so it is moved
    // into the reply only after the activation loop.
    Value program_marks = programs::list_program_marks(store);
    Value new_ones = Value::array();
    // Kinds outside this list are dropped from the reply.
    for (std::string& kind : log.news)
        if (kind == "DXCC" || kind == "BAND" || kind == "MODE" || kind == "GRID" || kind == "GRID_BAND" || kind == "STREFA" ||
            kind == "STAN")
            new_ones.push(Value::string(std::move(kind)));

    Value activation = Value::array();
    // Starts again from 0, now for the Local own references.
    at = 0;
    for (const model::Reference& own : request.own) {
        if (own.side != model::Side::Local) continue;
        Value entry = Value::object();
        entry.add("program", Value::string(own.program));
        entry.add("code", Value::string(own.code));
        entry.add("count", Value::from_u64(log.activation[at++]));
        entry.add("target", activator_target(program_marks, own.program));
        activation.push(std::move(entry));
    }

    Value reply = Value::object();
    reply.add("marks", std::move(marks));
    reply.add("programs", std::move(program_marks));
    reply.add("new_ones", std::move(new_ones));
    reply.add("activation", std::move(activation));
    reply.add("in_activation", Value::from_u64(log.in_activation));
    return reply;
}

}  // namespace vantrel::requests
