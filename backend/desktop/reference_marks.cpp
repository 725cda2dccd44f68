// The reference_marks request: what the log already knows of a contact being typed.
#include <string>
#include <vector>

#include "desktop/catalog_arms.h"
#include "desktop/dispatch.h"
#include "desktop/log_arms.h"
#include "desktop/log_news.h"
#include "desktop/log_reads.h"
#include "desktop/view_cache.h"
#include "model/text.h"
#include "programs/cache.h"
#include "statistics/confirmations.h"

namespace vantrel::desktop {
namespace {

using json::Value;

// Two programs that both pass is_wwff_program count as the same even when their names differ; any
// others must be equal apart from ASCII case.
bool same_program(std::string_view a, std::string_view b) {
    return statistics::ascii_iequal(a, b) || (is_wwff_program(a) && is_wwff_program(b));
}

// Contacts whose call equals `call` and that hold a local reference equal to one of `own`'s.
uint64_t count_reference_matches(const std::vector<const model::Qso*>& contacts, std::string_view call,
                                 const std::vector<model::Reference>& own) {
    uint64_t n = 0;
    for (const model::Qso* q : contacts) {
        if (!statistics::ascii_iequal(q->call, call)) continue;
        bool hit = false;
        for (const model::Reference& r : q->references) {
            if (r.side != model::Side::Local) continue;
            for (const model::Reference& o : own)
                if (o.side == model::Side::Local && statistics::ascii_iequal(o.program, r.program) &&
                    statistics::ascii_iequal(o.code, r.code))
                    hit = true;
        }
        // Adds at most 1 per contact, even when several of its local references match: two matches
        // on one contact still give n = 1.
        n += hit;
    }
    return n;
}

// The minimum score of the first activator program for this reference program that has one.
Value activator_target(const Value& programs, const std::string& program) {
    for (const Value& p : programs.items) {
        const Value* rules = p.find("rules");
        if (!rules) continue;
        const Value* role = rules->find("role");
        const Value* reference = rules->find("reference_program");
        const Value* requirements = rules->find("requirements");
        // The lookup goes on only when requirements is an object. A program with no unsigned
        // minimum_score is passed over, so a later activator program for the same reference
        // program can still supply the target.
        const Value* minimum = requirements && requirements->is_object() ? requirements->find("minimum_score") : nullptr;
        if (role && role->is_string() && role->str == "activator" && reference && reference->is_string() &&
            statistics::ascii_iequal(reference->str, program) && minimum && minimum->type == json::Type::U64)
            return Value::from_u64(minimum->u64);
    }
    // Null tells the caller that there is no target, as distinct from a target of 0.
    return Value::null();
}

}  // namespace

// Answers everything from one store and one cached view list. The remote references get marks, the
// draft is tested for new ones, and the own local references are counted over today's contacts.
Value reference_marks_arm(logbooks::DesktopState& state, const ReferenceMarksRequest& request) {
    store::Store store = open_logbook_store(state);
    const std::shared_ptr<const ViewCache> cache = load_views_cached(state, store);
    // These raw pointers borrow from the cached views, so cache must stay in scope for as long as
    // live and todays are used.
    std::vector<const model::Qso*> live;
    live.reserve(cache->views.size());
    for (const auto& view : cache->views)
        if (const model::Qso* q = live_qso(*view)) live.push_back(q);

    Value marks = Value::array();
    for (const model::Reference& ref : request.references) {
        if (ref.side != model::Side::Remote) continue;
        uint64_t count = 0;
        for (const model::Qso* q : live) {
            for (const model::Reference& r : q->references)
                if (r.side == model::Side::Remote && same_program(r.program, ref.program) &&
                    statistics::ascii_iequal(r.code, ref.code)) {
                    count += 1;
                    // One match settles a contact, so a contact that lists the same reference
                    // twice adds 1 to the count.
                    break;
                }
        }
        bool p2p = false;
        // Only the program has to agree here, not the code, and the result does not depend on the
        // logged contacts.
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

    Value program_marks = programs::list_program_marks(store);

    model::Qso typed;
    typed.band = request.draft.band;
    typed.mode = request.draft.mode;
    typed.gridsquare = request.draft.gridsquare;
    // Blank or whitespace-only values are left out of fields, so log_news does not meet an empty
    // entry for them.
    auto put = [&](const char* name, const std::string& value) {
        std::string_view t = model::trim_unicode_whitespace(value);
        if (!t.empty()) typed.fields.emplace(name, std::string(t));
    };
    put("DXCC", request.draft.dxcc);
    put("CQZ", request.draft.cqz);
    put("STATE", request.draft.state);
    const std::shared_ptr<const NewsIndex> news = log_news_of(state, cache);
    Value new_ones = Value::array();
    // Kinds outside this list are dropped from the reply.
    for (std::string& kind : log_news(news->sets, typed))
        if (kind == "DXCC" || kind == "BAND" || kind == "MODE" || kind == "GRID" || kind == "GRID_BAND" ||
            kind == "STREFA" || kind == "STAN")
            new_ones.push(Value::string(std::move(kind)));

    const std::string today = utc_date_today();
    std::vector<const model::Qso*> todays;
    // A contact is from today when start_utc begins with the date text; a start_utc shorter than
    // that compares unequal instead of throwing.
    for (const model::Qso* q : live)
        if (q->start_utc.compare(0, today.size(), today) == 0) todays.push_back(q);
    Value activation = Value::array();
    for (const model::Reference& own : request.own) {
        if (own.side != model::Side::Local) continue;
        uint64_t count = 0;
        // Programs are compared by name here, without the WWFF grouping of same_program, so
        // differing WWFF names are counted apart.
        for (const model::Qso* q : todays)
            for (const model::Reference& r : q->references)
                if (r.side == model::Side::Local && statistics::ascii_iequal(r.program, own.program) &&
                    statistics::ascii_iequal(r.code, own.code)) {
                    count += 1;
                    break;
                }
        Value entry = Value::object();
        entry.add("program", Value::string(own.program));
        entry.add("code", Value::string(own.code));
        entry.add("count", Value::from_u64(count));
        // Reads program_marks, so the move of that value into the reply has to come after this
        // loop.
        entry.add("target", activator_target(program_marks, own.program));
        activation.push(std::move(entry));
    }
    const std::string call(model::trim_unicode_whitespace(request.draft.call));
    // An empty call gives 0 at once; otherwise it would match logged contacts whose own call is
    // empty.
    const uint64_t in_activation = call.empty() ? 0 : count_reference_matches(todays, call, request.own);

    Value reply = Value::object();
    reply.add("marks", std::move(marks));
    reply.add("programs", std::move(program_marks));
    reply.add("new_ones", std::move(new_ones));
    reply.add("activation", std::move(activation));
    reply.add("in_activation", Value::from_u64(in_activation));
    return reply;
}

}  // namespace vantrel::desktop
