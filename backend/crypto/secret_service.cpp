// The system credential store on Linux desktops: the freedesktop Secret Service through
// libsecret. Entries go into the default collection (the login keyring) and are found by two
// attributes, the service and the user name (the entry's UUID).
#include <libsecret/secret.h>

#include <memory>

#include "crypto/secure_storage.h"

namespace vantrel::crypto {

namespace {

const SecretSchema kSchema = {
    "org.vantrel.identity",
    SECRET_SCHEMA_NONE,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// The attribute table of one entry; it borrows the entry's strings.
struct Attributes {
    explicit Attributes(const IdentityEntry& entry) : table(g_hash_table_new(g_str_hash, g_str_equal)) {
        g_hash_table_insert(table, const_cast<char*>("service"), const_cast<char*>(entry.service.c_str()));
        g_hash_table_insert(table, const_cast<char*>("username"), const_cast<char*>(entry.user_name.c_str()));
    }
    ~Attributes() { g_hash_table_unref(table); }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
    GHashTable* table;
};

// The store's own error detail is dropped: it never reaches a message or a log.
struct ErrorSlot {
    ~ErrorSlot() {
        if (error) g_error_free(error);
    }
    GError* error = nullptr;
};

class SecretServiceStorage final : public CredentialStore {
public:
    SecretServiceStorage() : CredentialStore(process_lock()) {}

protected:
    Found read_entry(const IdentityEntry& entry, SecretBuffer& out) override {
        Attributes attributes(entry);
        ErrorSlot slot;
        SecretValue* value = secret_password_lookupv_binary_sync(&kSchema, attributes.table, nullptr, &slot.error);
        if (slot.error) {
            if (value) secret_value_unref(value);
            return Found::Failed;
        }
        if (!value) return Found::Missing;
        // libsecret keeps the value in its wiped secure memory; ours is a SecretBuffer.
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        out.assign(bytes, length);
        secret_value_unref(value);
        return Found::Value;
    }

    bool write_entry(const IdentityEntry& entry, std::string_view value) override {
        Attributes attributes(entry);
        ErrorSlot slot;
        SecretValue* secret = secret_value_new(value.data(), static_cast<gssize>(value.size()), "application/octet-stream");
        const std::string label = entry.target_name();
        const gboolean stored = secret_password_storev_binary_sync(&kSchema, attributes.table, SECRET_COLLECTION_DEFAULT,
                                                                   label.c_str(), secret, nullptr, &slot.error);
        secret_value_unref(secret);
        return stored && !slot.error;
    }

    Removed delete_entry(const IdentityEntry& entry) override {
        Attributes attributes(entry);
        ErrorSlot slot;
        const gboolean removed = secret_password_clearv_sync(&kSchema, attributes.table, nullptr, &slot.error);
        if (slot.error) return Removed::Failed;
        return removed ? Removed::Done : Removed::Missing;
    }

private:
    static StorageLock& process_lock() {
        static StorageLock lock;
        return lock;
    }
};

}  // namespace

std::shared_ptr<SecureStorage> system_secure_storage() { return std::make_shared<SecretServiceStorage>(); }

}  // namespace vantrel::crypto
