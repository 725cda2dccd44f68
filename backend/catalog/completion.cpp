// How much of a catalog the log holds, and the paged lists of held and missing entries.
#include <algorithm>
#include <map>

#include "catalog/catalog.h"
#include "model/text.h"
#include "rules/confirmation.h"

namespace vantrel::catalog {

// Sorts a catalog's entries into held and missing by matching their normalised codes against the
// codes found in contacts, and cuts filtered pages out of the result. The reference_completion
// overloads gather the codes from contact views and pass them to build_completion; completion_page
// then reads the finished lists. Retired entries stay out of the totals and show up only when
// held, while held codes that no entry names become the unknown ones.
Completion build_completion(const Catalog& catalog, std::set<std::string> held_in) {
    std::set<std::string> held;
    for (const std::string& code : held_in) held.insert(model::unicode_upper(code));
    held_in.clear();
    Completion out;
    out.catalog_id = catalog.id;
    out.catalog_name = catalog.name;
    out.source = catalog.source;
    out.held.reserve(std::min(held.size(), catalog.entries.size()));
    out.missing.reserve(catalog.entries.size());
    // The held codes no entry names are the unknown ones: each found code is struck off a copy,
    // so the catalog's own codes never need a set of their own.
    std::set<std::string> not_found = held;
    // Keyed by group name, so the groups come out in byte order of their names, whatever the order
    // of the entries.
    std::map<std::string, GroupCompletion> groups;
    for (const Entry& e : catalog.entries) {
        const std::string key = normalized_code(e.code);
        const bool is_held = held.count(key) != 0;
        if (is_held) not_found.erase(key);
        // Comes after the strike-off above, so a held retired code is not reported as unknown.
        // With three entries, one of them retired and held, total is 2, missing 2 and retired has
        // one.
        if (e.retired) {
            if (is_held) out.retired.push_back(e);
            continue;
        }
        ++out.total;
        if (!e.group.empty()) {
            GroupCompletion& g = groups[e.group];
            g.group = e.group;
            ++g.total;
            if (is_held) ++g.held;
        }
        (is_held ? out.held : out.missing).push_back(e);
    }
    out.unknown.assign(not_found.begin(), not_found.end());
    out.held_total = out.held.size();
    out.missing_total = out.missing.size();
    out.unknown_total = out.unknown.size();
    for (auto& [name, g] : groups) out.groups.push_back(std::move(g));
    return out;
}

Completion reference_completion(const std::vector<const store::QsoView*>& views, std::string_view program, model::Side side,
                                const Catalog& catalog) {
    const bool wwff = same_program(program, "WWFF");
    std::set<std::string> held;
    for (const store::QsoView* v : views) {
        // The empty check must come before front(). Only the first variant is read.
        if (v->deleted || v->conflict || v->variants.empty() || !v->variants.front().change.carries_qso()) continue;
        for (const model::Reference& r : v->variants.front().change.qso.references) {
            if (r.side != side) continue;
            // The set keeps a code once, however many contacts refer to it.
            if (same_program(r.program, program) || (wwff && rules::is_wwff_program(r.program))) held.insert(r.code);
        }
    }
    return build_completion(catalog, std::move(held));
}

Completion reference_completion(const std::vector<store::QsoView>& views, std::string_view program, model::Side side,
                                const Catalog& catalog) {
    // The pointers refer into `views`, which outlives this call.
    std::vector<const store::QsoView*> list;
    list.reserve(views.size());
    for (const store::QsoView& v : views) list.push_back(&v);
    return reference_completion(list, program, side, catalog);
}

CompletionPage completion_page(const Completion* completion, bool missing, std::string_view query, uint64_t offset,
                               uint64_t limit) {
    CompletionPage page;
    if (!completion) return page;
    const std::vector<Entry>& list = missing ? completion->missing : completion->held;
    // A query of white space alone becomes empty and matches every entry.
    const std::string q = model::unicode_upper(model::trim_unicode_whitespace(query));
    // With five matches, offset 2 and limit 2 give the third and fourth, and total is still 5. A
    // limit of 0 returns just the count.
    const uint64_t room = std::min<uint64_t>(limit, kMaxPage);
    for (const Entry& e : list) {
        if (!q.empty() && model::unicode_upper(e.code).find(q) == std::string::npos &&
            model::unicode_upper(e.name).find(q) == std::string::npos)
            continue;
        // Every match counts; only those inside the window are copied.
        if (page.total >= offset && page.entries.size() < room) page.entries.push_back(e);
        ++page.total;
    }
    return page;
}

json::Value to_value(const CompletionPage& page) {
    json::Value v = json::Value::object();
    v.add("entries", entries_to_value(page.entries));
    v.add("total", json::Value::from_u64(page.total));
    return v;
}

}  // namespace vantrel::catalog
