#include "store/checkpoint.h"
#include "store/store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <utility>

#include "crypto/identity.h"
#include "crypto/keys.h"
#include "crypto/sign.h"
#include "base/error.h"
#include "store/collection.h"
#include "store/meta.h"
#include "store/schema.h"
#include "store/tables.h"

namespace vantrel::store {

namespace {

namespace fs = std::filesystem;

[[noreturn]] void throw_os_error(int code) { throw Error(std::generic_category().message(code)); }

// Anything whose metadata can be read counts as present; any error as absent.
bool name_exists(const fs::path& path) {
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    return !ec && status.type() != fs::file_type::not_found;
}

void create_empty_file(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) throw_os_error(errno);
    ::close(fd);
}

constexpr std::string_view kProfileFiles[] = {kDatabaseFile, kWalFile, kShmFile, kJournalFile};

// Takes the folder back to where it was before the database file was made. Each step that
// fails wraps the error so far; the original failure stays at the bottom of the chain.
Error clean_up_failed_creation(const fs::path& folder, std::optional<Connection>& connection, crypto::SecureStorage& storage,
                               const Uuid& secret_id, bool entry_stored, Error error) {
    connection.reset();
    if (entry_stored) {
        try {
            storage.remove(secret_id);
        } catch (const std::exception&) {
            error = Error(std::string(kOrphanEntryMessage) + secret_id.str(), error);
        }
    }
    for (std::string_view name : kProfileFiles) {
        const fs::path path = folder / name;
        if (::unlink(path.c_str()) != 0 && errno != ENOENT)
            error = Error(std::string(kCleanupMessage) + std::string(name), error);
    }
    return error;
}

}  // namespace

Store::Store(std::shared_ptr<crypto::SecureStorage> storage, Connection connection)
    : storage_(std::move(storage)), connection_(std::move(connection)) {}

Store::Store(Store&& other) noexcept
    : storage_(std::move(other.storage_)),
      connection_(std::move(other.connection_)),
      keeper_(std::exchange(other.keeper_, nullptr)) {}

Store& Store::operator=(Store&& other) noexcept {
    if (this == &other) return *this;
    hand_back();
    storage_ = std::move(other.storage_);
    connection_ = std::move(other.connection_);
    keeper_ = std::exchange(other.keeper_, nullptr);
    return *this;
}

Store::~Store() { hand_back(); }

void Store::hand_back() noexcept {
    // A moved-from store has no keeper, so only the store that owns the connection hands it on.
    ConnectionKeeper keeper = std::exchange(keeper_, nullptr);
    if (!keeper) return;
    try {
        keeper(std::move(connection_));
    } catch (...) {
        // The connection is then closed with the store, as without a keeper.
    }
}

Store create_profile(const fs::path& folder, std::string_view device_name, bool new_collection,
                     std::shared_ptr<crypto::SecureStorage> storage) {
    if (!new_collection) return create_store(folder, device_name, std::nullopt, std::move(storage));
    CollectionSeed seed{Uuid::random_v4(), crypto::random_secret_hex()};
    return create_store(folder, device_name, std::move(seed), std::move(storage));
}

Store create_store(const fs::path& folder, std::string_view device_name, std::optional<CollectionSeed> collection,
                   std::shared_ptr<crypto::SecureStorage> storage) {
    if (!valid_device_name(device_name)) throw Error(std::string(kDeviceNameMessage));

    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) throw Error(ec.message());

    for (std::string_view name : {kWalFile, kShmFile, kJournalFile}) {
        if (name_exists(folder / name)) throw Error(std::string(kSidecarMessage));
    }

    // Exclusive creation: an existing database is never touched, and of two creations racing in
    // one folder the loser fails here, before it could remove anything of the winner's.
    const fs::path database = folder / kDatabaseFile;
    create_empty_file(database);

    const Uuid secret_id = Uuid::random_v4();
    std::optional<Connection> connection;
    bool entry_stored = false;
    try {
        connection.emplace(open_working_connection(database));
        create_schema(*connection);

        crypto::IdentitySecrets secrets{crypto::random_secret_hex(), crypto::random_secret_hex(), std::nullopt};
        if (collection) secrets.authority_secret = collection->authority_secret.copy();

        PublicIdentity identity;
        {
            const crypto::SecretBuffer transport = crypto::parse_secret_key(secrets.transport_secret.view());
            identity.device =
                Device{Uuid::random_v4(), std::string(device_name), crypto::public_key_of_secret(secrets.signing_secret.view()),
                       crypto::x25519_public_key_of_seed(transport)};
        }
        identity.secret_id = secret_id;
        identity.has_authority = collection.has_value();

        const crypto::SecretBuffer text = crypto::write_identity_secrets_json(secrets);
        storage->put(secret_id, text.view());
        entry_stored = true;
        const crypto::SecretBuffer read_back = storage->get(secret_id);
        if (!read_back.equals(text)) throw Error(std::string(kVerificationMessage));

        in_transaction(*connection, Transaction::Begin::Deferred, [&](Connection& c) {
            put_identity(c, identity);
            put_views_version(c, Uuid::random_v4());
            if (collection) {
                const std::string_view secret = collection->authority_secret.view();
                put_context(c, Context{collection->collection, crypto::public_key_of_secret(secret)});
                const SignedGrant grant =
                    crypto::sign_record(Grant{collection->collection, identity.device}, secret, crypto::tag::kGrant);
                put_grant(c, identity.device.id.str(), grant);
            }
        });
    } catch (const Error& e) {
        throw clean_up_failed_creation(folder, connection, *storage, secret_id, entry_stored, e);
    } catch (const std::exception& e) {
        throw clean_up_failed_creation(folder, connection, *storage, secret_id, entry_stored, Error(e.what()));
    }
    return Store(std::move(storage), std::move(*connection));
}

Store open_store(const fs::path& folder, std::shared_ptr<crypto::SecureStorage> storage, ProjectionHooks& projection,
                 const Progress& progress) {
    const fs::path database = folder / kDatabaseFile;
    std::error_code ec;
    if (!fs::is_regular_file(database, ec)) throw Error(std::string(kNotInitializedMessage));

    // The version and the identity are read before the connection's settings are made, so that
    // a file of a newer build or an incomplete one is refused untouched; one connection does
    // both, since each new one reads the whole schema again.
    Connection connection = Connection::open(database, Connection::Mode::ReadWrite);
    const int64_t version = read_user_version(connection);
    check_schema_version(version);
    OpeningReads reads;
    try {
        reads = read_opening(connection);
        if (!reads.identity) throw Error(std::string(kMissingMetadata));
        (void)parse_identity(*reads.identity);
    } catch (const Error& e) {
        throw Error(std::string(kIncompleteProfileMessage), e);
    }
    connection.exec(kConnectionSettings);
    migrate_from(connection, version, projection, progress, reads);
    // A log left long by an import a close or a kill cut short, or by the migration, is cut now;
    // an empty one has nothing to give back, and its checkpoint would cost the opening its locks.
    std::error_code wal_ec;
    if (fs::file_size(folder / kWalFile, wal_ec) > 0 && !wal_ec) try_checkpoint_wal(connection);
    return Store(std::move(storage), std::move(connection));
}

}  // namespace vantrel::store
