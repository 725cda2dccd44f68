/*
 * Completes the country fields of contacts and surveys a whole log for what could be completed.
 * fill_country_fields takes the entity of the call, fills the blank fields and leaves the country
 * name to fill_country_name, which works from the DXCC field. survey_views runs that on copies,
 * counting the results and keeping each changed copy as a correction. fill_from_callsigns turns
 * those corrections into one batch and saves it, so the survey alone writes nothing.
 */
#include "cty/country_fields.h"

#include <algorithm>
#include <optional>

#include "cty/country_table.h"
#include "cty/dxcc_list.h"
#include "cty/embedded.h"
#include "model/text.h"
#include "store/tables.h"
#include "store/view.h"

namespace vantrel::cty {
namespace {

using model::trim_unicode_whitespace;

// Same order as the values array in fill_country_fields, which pairs the two by index.
constexpr std::string_view kEntityFields[] = {"DXCC", "CONT", "CQZ", "ITUZ"};

// The field's value, or none when the field is absent.
const std::string* field_of(const model::Qso& qso, std::string_view name) {
    const auto it = qso.fields.find(std::string(name));
    return it == qso.fields.end() ? nullptr : &it->second;
}

// An absent field and one holding only white space count alike.
bool blank(const std::string* value) { return !value || trim_unicode_whitespace(*value).empty(); }

// An unsigned 16-bit decimal: an optional "+", then digits (leading zeros allowed).
std::optional<uint16_t> read_u16(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    uint32_t value = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<uint32_t>(c - '0');
        // Checked after each digit, so value never exceeds 65535 before the next step and the
        // 32-bit sum cannot overflow. For 65536 the last digit takes 6553 to 65536, which is
        // refused.
        if (value > 65535) return std::nullopt;
    }
    return static_cast<uint16_t>(value);
}

}  // namespace

bool fill_country_name(model::Qso& qso) {
    const bool has_country = !blank(field_of(qso, "COUNTRY"));
    const std::string* dxcc = field_of(qso, "DXCC");
    if (!dxcc) return false;
    const std::optional<std::string_view> name = dxcc_entity_name(trim_unicode_whitespace(*dxcc));
    if (!name || has_country) return false;
    qso.fields["COUNTRY"] = std::string(*name);
    return true;
}

bool fill_country_fields(model::Qso& qso) {
    const std::optional<CountryEntity> entity = callsign_entity(qso.call);
    // Without an entity for the call, a DXCC field already present can still give the name.
    if (!entity) return fill_country_name(qso);
    if (const std::string* dxcc = field_of(qso, "DXCC"); !blank(dxcc)) {
        const std::optional<uint16_t> number = read_u16(trim_unicode_whitespace(*dxcc));
        // The contact's own DXCC wins over its call: if it names another entity or is no 16-bit
        // number, the zones and continent of the call would not belong to it. The comparison is
        // numeric, so 006 agrees with entity 6.
        if (!number || *number != entity->dxcc) return fill_country_name(qso);
    }
    const std::string values[] = {std::to_string(entity->dxcc), std::string(entity->continent), std::to_string(entity->cq_zone),
                                  std::to_string(entity->itu_zone)};
    bool changed = false;
    for (size_t i = 0; i < 4; ++i) {
        // Indexing creates an empty entry for an absent field, which the blank test then treats
        // like a present blank one.
        std::string& slot = qso.fields[std::string(kEntityFields[i])];
        if (!trim_unicode_whitespace(slot).empty()) continue;
        slot = values[i];
        changed = true;
    }
    // Runs after the loop because it reads the DXCC just filled in, and outside the return
    // expression because a true changed would skip the call.
    const bool named = fill_country_name(qso);
    return changed || named;
}

bool qso_in_dxcc_entity(std::string_view wanted, const model::Qso& qso) {
    if (const std::string* dxcc = field_of(qso, "DXCC"); !blank(dxcc)) {
        // A non-blank DXCC decides alone, with no fallback to the call. The comparison is by text:
        // 0291 becomes 291, so wanted must be given without leading zeros.
        std::string_view value = trim_unicode_whitespace(*dxcc);
        while (!value.empty() && value.front() == '0') value.remove_prefix(1);
        return value == wanted;
    }
    const std::optional<CountryEntity> entity = callsign_entity(qso.call);
    return entity && std::to_string(entity->dxcc) == wanted;
}

json::Value to_value(const CallsignSurvey& survey) {
    json::Value fields = json::Value::object();
    for (const auto& [name, count] : survey.fields) fields.add(name, json::Value::from_u64(count));
    json::Value v = json::Value::object();
    // Members keep the order of these calls, so a new one belongs at its alphabetical place.
    v.add("completed", json::Value::from_u64(survey.completed));
    v.add("entities", json::Value::from_u64(survey.entities));
    v.add("fields", std::move(fields));
    v.add("unplaced", json::Value::from_u64(survey.unplaced));
    v.add("version", json::Value::string(survey.version));
    v.add("without_entity", json::Value::from_u64(survey.without_entity));
    return v;
}

SurveyResult survey_callsigns(store::Store& store) {
    std::vector<store::QsoView> views = store::load_views(store.connection());
    // Puts corrections in id order whatever order the store returns; views with equal ids keep
    // their loaded order.
    std::stable_sort(views.begin(), views.end(), [](const store::QsoView& a, const store::QsoView& b) { return a.id < b.id; });
    return survey_views(views);
}

SurveyResult survey_views(const std::vector<store::QsoView>& views) {
    SurveyResult result;
    result.survey.version = std::string(country_table_version());
    for (const store::QsoView& view : views) {
        // The empty test also guards the access to variants[0] below.
        if (view.deleted || view.conflict || view.variants.empty()) continue;
        const store::Change& change = view.variants[0].change;
        if (!change.carries_qso()) continue;
        const model::Qso& read = change.qso;
        // One or zero, so it can be added directly. Each contact lacking a DXCC is later counted
        // under either entities or unplaced, so those two always add up to without_entity.
        const uint64_t lacks_dxcc = blank(field_of(read, "DXCC")) ? 1 : 0;
        result.survey.without_entity += lacks_dxcc;
        model::Qso copy = read;
        if (!fill_country_fields(copy)) {
            result.survey.unplaced += lacks_dxcc;
            continue;
        }
        result.survey.completed += 1;
        result.survey.entities += lacks_dxcc;
        for (const auto& [name, value] : copy.fields) {
            // Compares the filled copy with the untouched original, so a field counts both when it
            // is new and when it replaced a blank.
            const std::string* before = field_of(read, name);
            if (!before || *before != value) result.survey.fields[name] += 1;
        }
        SurveyCorrection correction;
        correction.id = view.id;
        // Takes the heads of every variant, although the contact data comes from the first one.
        for (const store::Variant& variant : view.variants) correction.heads.push_back(variant.head);
        correction.qso = std::move(copy);
        result.corrections.push_back(std::move(correction));
    }
    return result;
}

std::vector<projection::Correction> survey_corrections_batch(const std::vector<SurveyCorrection>& corrections) {
    std::vector<projection::Correction> batch;
    batch.reserve(corrections.size());
    for (const SurveyCorrection& c : corrections)
        batch.push_back(projection::Correction{c.heads, c.id, store::Change::put(c.qso)});
    return batch;
}

uint64_t fill_from_callsigns(store::Store& store, const store::Progress& progress, store::ProjectionPort& projection) {
    const SurveyResult result = survey_callsigns(store);
    if (result.corrections.empty()) return 0;
    projection::save_corrections(store, survey_corrections_batch(result.corrections), progress, projection);
    return result.corrections.size();
}

}  // namespace vantrel::cty
