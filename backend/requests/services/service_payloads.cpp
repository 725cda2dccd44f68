#include "requests/services/service_payloads.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "requests/read_payloads.h"
#include "requests/request_fields.h"

namespace vantrel::requests {
namespace {

using json::Presence;
using json::Value;

struct CallKey {
    std::string call, key;
};
struct CallField {
    std::string call;
};
struct UserPassword {
    std::string user, password;
};
struct SetEqsl {
    std::string user, password, nickname;
};
struct UserField {
    std::string user;
};
struct SelectionField {
    std::optional<ContactSelection> selection;
};
struct EverythingField {
    bool everything = false;
};
struct PathField {
    std::string path;
};
struct LocationsField {
    std::map<std::string, std::string> locations;
};
struct ConfirmFields {
    std::vector<Uuid> ids;
    bool upload = false;
};
struct IdsField {
    std::vector<Uuid> ids;
};
struct ImportMissing {
    std::optional<Uuid> activity;
    std::vector<std::string> close_kinds;
};
struct GroupsField {
    std::vector<std::vector<Uuid>> groups;
};

std::optional<ContactSelection> decode_optional_selection(const json::Decoder& d, const Value& v) {
    d.check(v);
    if (v.is_null()) return std::nullopt;
    return decode_contact_selection(v);
}

std::map<std::string, std::string> decode_locations(const json::Decoder& d, const Value& v) {
    return d.string_map(v, "a map");
}

template <class T>
void read(const Value& content, RequestKind kind, std::vector<json::Field<T>> fields) {
    const std::string name = "variant " + std::string(variant_name(kind));
    const json::Record<T> rec{name, std::move(fields), false};
    (void)decode_payload(content, rec);
}

}  // namespace

std::vector<std::vector<Uuid>> decode_uuid_groups_field(const json::Decoder& d, const Value& v) {
    std::vector<std::vector<Uuid>> out;
    for (const Value& item : d.sequence(v)) out.push_back(decode_uuid_list_field(d, item));
    return out;
}

bool check_service_payload(RequestKind kind, const Value& content) {
    using json::field;
    constexpr Presence kOpt = Presence::Absent;
    switch (kind) {
        case RequestKind::SetQrz:
            read<CallKey>(content, kind,
                          {field("call", &CallKey::call, decode_string_field),
                           field("key", &CallKey::key, decode_string_field)});
            return true;
        case RequestKind::ClearQrz:
            read<CallField>(content, kind, {field("call", &CallField::call, decode_string_field)});
            return true;
        case RequestKind::SetEqsl:
            read<SetEqsl>(content, kind,
                          {field("user", &SetEqsl::user, decode_string_field),
                           field("password", &SetEqsl::password, decode_string_field),
                           field("nickname", &SetEqsl::nickname, decode_string_field, kOpt, kOpt)});
            return true;
        case RequestKind::ClearEqsl:
        case RequestKind::ClearLotw:
            read<UserField>(content, kind, {field("user", &UserField::user, decode_string_field)});
            return true;
        case RequestKind::EqslSend:
            read<SelectionField>(content, kind,
                                 {field("selection", &SelectionField::selection, decode_optional_selection, kOpt, kOpt)});
            return true;
        case RequestKind::SetLotw:
            read<UserPassword>(content, kind,
                               {field("user", &UserPassword::user, decode_string_field),
                                field("password", &UserPassword::password, decode_string_field)});
            return true;
        case RequestKind::LotwReceive:
            read<EverythingField>(content, kind,
                                  {field("everything", &EverythingField::everything, decode_bool_field, kOpt, kOpt)});
            return true;
        case RequestKind::SetTqsl:
            read<PathField>(content, kind, {field("path", &PathField::path, decode_string_field)});
            return true;
        case RequestKind::LotwSend:
            read<LocationsField>(content, kind, {field("locations", &LocationsField::locations, decode_locations)});
            return true;
        case RequestKind::QrzConfirm:
            read<ConfirmFields>(content, kind,
                                {field("ids", &ConfirmFields::ids, decode_uuid_list_field),
                                 field("upload", &ConfirmFields::upload, decode_bool_field)});
            return true;
        case RequestKind::QrzSendMissing:
            read<IdsField>(content, kind, {field("ids", &IdsField::ids, decode_uuid_list_field)});
            return true;
        case RequestKind::QrzImportMissing:
            read<ImportMissing>(content, kind,
                                {field("activity", &ImportMissing::activity, decode_optional_uuid_field, kOpt, kOpt),
                                 field("close_kinds", &ImportMissing::close_kinds, decode_string_list_field, kOpt,
                                       kOpt)});
            return true;
        case RequestKind::QrzTrashSpares:
            read<GroupsField>(content, kind, {field("groups", &GroupsField::groups, decode_uuid_groups_field)});
            return true;
        default: return false;
    }
}

}  // namespace vantrel::requests
