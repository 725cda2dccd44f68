#pragma once
// The country fields of contacts: DXCC, CONT, CQZ, ITUZ and COUNTRY completed from the country
// table and the DXCC list, the survey of what that would add to the log, and the one batch that
// writes it.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/uuid.h"
#include "json/value.h"
#include "model/qso.h"
#include "projection/local_changes.h"
#include "store/projection_port.h"
#include "store/store.h"

namespace vantrel::cty {

// Adds the entity fields of the contact's call where they are absent or blank (never over a
// value), unless a DXCC field names another entity; then fill_country_name. True when any
// field was added or changed.
bool fill_country_fields(model::Qso& qso);
// COUNTRY from the DXCC field's entity name, when COUNTRY is absent or blank.
bool fill_country_name(model::Qso& qso);

// Whether the contact belongs to DXCC entity `wanted` (decimal text): its DXCC field when that
// is not blank (leading zeros ignored), else the entity of its call.
bool qso_in_dxcc_entity(std::string_view wanted, const model::Qso& qso);

struct CallsignSurvey {
    std::string version;
    uint64_t without_entity = 0;
    uint64_t completed = 0;
    uint64_t entities = 0;
    uint64_t unplaced = 0;
    std::map<std::string, uint64_t> fields;  // ascending byte order of the names
};
// The reply form: every member, keys in ascending order.
json::Value to_value(const CallsignSurvey& survey);

struct SurveyCorrection {
    Uuid id;
    std::vector<std::string> heads;
    model::Qso qso;
};

struct SurveyResult {
    CallsignSurvey survey;
    std::vector<SurveyCorrection> corrections;  // in view order
};

// fill_country_fields over a copy of every live contact (not in the trash, not in conflict).
SurveyResult survey_callsigns(store::Store& store);
// The same over views already read, taken in the order given.
SurveyResult survey_views(const std::vector<store::QsoView>& views);

// The batch of put changes for save_corrections, in the corrections' order.
std::vector<projection::Correction> survey_corrections_batch(const std::vector<SurveyCorrection>& corrections);

// The survey's corrections written as one batch; returns how many contacts were written. No
// transaction is opened when there is nothing to correct.
uint64_t fill_from_callsigns(store::Store& store, const store::Progress& progress, store::ProjectionPort& projection);

}  // namespace vantrel::cty
