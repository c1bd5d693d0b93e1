// The keyring client over the Secret Service, through libsecret: an item is
// addressed by the attributes "service" and "account" and written to the
// default collection. Searches take locked and unlocked items alike, because
// libsecret's plain lookup answers "nothing" after a dismissed unlock prompt
// and a caller would then take a stored seed for absent.
#include <libsecret/secret.h>

#include <memory>
#include <string>
#include <utility>

#include "seal/keystore_internal.hpp"
#include "veskar/seal/keystore.hpp"

namespace veskar {
namespace keystore_detail {

// Sorts a GLib error into the answers callers act on. Error codes are numbered separately in each
// domain, so the domain is compared before the code. Call it only after a failed operation: a null
// error is read as a dismissed prompt, not as success.
KeyringAnswer keyring_answer_of(const GError* error) {
  if (error == nullptr) return KeyringAnswer::Dismissed;
  if (error->domain == SECRET_ERROR) {
    switch (error->code) {
      case SECRET_ERROR_IS_LOCKED:
        return KeyringAnswer::Locked;
      case SECRET_ERROR_PROTOCOL:
        return KeyringAnswer::Protocol;
      default:
        return KeyringAnswer::Failed;
    }
  }
  if (error->domain == G_DBUS_ERROR) {
    switch (error->code) {
      case G_DBUS_ERROR_ACCESS_DENIED:
      case G_DBUS_ERROR_AUTH_FAILED:
        return KeyringAnswer::AccessDenied;
      // The bus answered but the keyring service did not, could not be started or has no owner; a
      // bus that cannot be reached is NoBus below.
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_NO_REPLY:
      case G_DBUS_ERROR_TIMEOUT:
      case G_DBUS_ERROR_TIMED_OUT:
      case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
      case G_DBUS_ERROR_SPAWN_FORK_FAILED:
      case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
      case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
      case G_DBUS_ERROR_SPAWN_FAILED:
      case G_DBUS_ERROR_SPAWN_SETUP_FAILED:
      case G_DBUS_ERROR_SPAWN_CONFIG_INVALID:
      case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
      case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
      case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
      case G_DBUS_ERROR_SPAWN_FILE_INVALID:
      case G_DBUS_ERROR_SPAWN_NO_MEMORY:
        return KeyringAnswer::NoService;
      case G_DBUS_ERROR_NO_SERVER:
      case G_DBUS_ERROR_DISCONNECTED:
      case G_DBUS_ERROR_NO_NETWORK:
      case G_DBUS_ERROR_BAD_ADDRESS:
        return KeyringAnswer::NoBus;
      // The service was reached but does not speak the expected interface, which is the same
      // answer as libsecret's own protocol error.
      case G_DBUS_ERROR_UNKNOWN_METHOD:
      case G_DBUS_ERROR_UNKNOWN_OBJECT:
      case G_DBUS_ERROR_UNKNOWN_INTERFACE:
      case G_DBUS_ERROR_UNKNOWN_PROPERTY:
      case G_DBUS_ERROR_INVALID_ARGS:
      case G_DBUS_ERROR_INVALID_SIGNATURE:
      case G_DBUS_ERROR_NOT_SUPPORTED:
        return KeyringAnswer::Protocol;
      default:
        return KeyringAnswer::Failed;
    }
  }
  if (error->domain == G_IO_ERROR) {
    switch (error->code) {
      case G_IO_ERROR_CANCELLED:
        return KeyringAnswer::Cancelled;
      case G_IO_ERROR_TIMED_OUT:
        return KeyringAnswer::NoService;
      case G_IO_ERROR_INVALID_DATA:
        return KeyringAnswer::Protocol;
      // A remote error no domain claims; its name is gone once libsecret
      // has stripped it from the message.
      case G_IO_ERROR_DBUS_ERROR:
        return KeyringAnswer::Failed;
      // Everything else GIO reports is about reaching the bus itself: no
      // address, no socket, a refused or closed connection.
      default:
        return KeyringAnswer::NoBus;
    }
  }
  return KeyringAnswer::Failed;
}

// Pairs the sorted answer with a copy of the message text, so the result stays usable after the
// GError is freed.
KeyringError keyring_error_of(const GError* error) {
  if (error == nullptr) return {KeyringAnswer::Dismissed, "the keyring prompt was dismissed"};
  return {keyring_answer_of(error), error->message != nullptr ? error->message : "unknown error"};
}

// Decides what a finished search means, kept apart from the libsecret calls that fill |answer|.
// Absent and Several are successful results with no text; a failed search, a locked item or a
// missing secret is an error, so none of them can be mistaken for an absent item.
Result<KeyringValue, KeyringError> read_search_answer(SearchAnswer& answer) {
  // A search that did not complete and left no error comes out as Dismissed, through the null case
  // of keyring_error_of.
  if (answer.error != nullptr || !answer.completed) return fail(keyring_error_of(answer.error));
  KeyringValue value;
  if (answer.items.empty()) {
    value.state = KeyringValue::State::Absent;
    return value;
  }
  if (answer.items.size() > 1) {
    value.state = KeyringValue::State::Several;
    return value;
  }
  FoundItem& item = answer.items.front();
  // Tested before has_value, because a locked item has no secret to return either and would
  // otherwise be reported as Failed.
  if (item.locked) return fail(KeyringError{KeyringAnswer::Locked, "the keyring item is still locked"});
  if (!item.has_value) return fail(KeyringError{KeyringAnswer::Failed, "the keyring did not return the item's secret"});
  value.state = KeyringValue::State::Found;
  // Moves the secret out of |answer|, which is why the parameter is not const.
  value.text = std::move(item.value);
  return value;
}

namespace {

// unique_ptr does not call its deleter on null, so an ErrorPtr can wrap the untouched null of a
// successful call.
struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct HashTableUnref {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};

// Frees the list nodes and drops the reference held on each item, so an item taken from the list
// must not be used after its ItemList is gone.
struct ItemListFree {
  void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};
using ItemList = std::unique_ptr<GList, ItemListFree>;

// One (service, account) address on its own SecretService object. The entry takes over the
// caller's reference to that object and releases it in the destructor; the calls below block until
// the service answers.
class SecretServiceEntry final : public KeyringEntry {
 public:
  SecretServiceEntry(SecretService* service, std::string service_name, std::string account)
      : service_(service), service_name_(std::move(service_name)), account_(std::move(account)) {}
  ~SecretServiceEntry() override { g_object_unref(service_); }

  Result<KeyringValue, KeyringError> read() override {
    GError* raw = nullptr;
    // Unlocking is requested, but a dismissed prompt can leave items locked, so each item's lock
    // state is still read below.
    ItemList items(search(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS, &raw));
    ErrorPtr error(raw);
    SearchAnswer answer;
    // Borrowed, not owned: |error| has to stay alive until read_search_answer has returned.
    answer.error = error.get();
    const bool one = items != nullptr && items->next == nullptr;
    for (GList* l = items.get(); l != nullptr; l = l->next) {
      SecretItem* item = SECRET_ITEM(l->data);
      FoundItem& found = answer.items.emplace_back();
      found.locked = secret_item_get_locked(item);
      // Only the single match's secret is copied out; several matches are
      // refused without reading any of them.
      if (!one) continue;
      // A null secret leaves has_value unset, which read_search_answer turns into a failure
      // instead of an empty value.
      if (SecretValue* secret = secret_item_get_secret(item)) {
        gsize length = 0;
        const gchar* bytes = secret_value_get(secret, &length);
        // Copied by length, so the text may contain NUL bytes, and it must happen before the unref
        // releases the buffer.
        found.value.assign(bytes, length);
        found.has_value = true;
        secret_value_unref(secret);
      }
    }
    return read_search_answer(answer);
  }

  Result<void, KeyringError> write(std::string_view value) override {
    const std::string label = service_name_ + " (" + account_ + ")";
    SecretValue* secret = secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain");
    GError* raw = nullptr;
    // An item with the same attributes is updated, not duplicated. The temporary attribute table
    // lives until the end of this full expression, which is long enough because the call is
    // synchronous.
    const gboolean stored = secret_service_store_sync(service_, nullptr, attributes().get(), SECRET_COLLECTION_DEFAULT,
                                                      label.c_str(), secret, nullptr, &raw);
    secret_value_unref(secret);
    ErrorPtr error(raw);
    // The boolean decides, not the error: a dismissed prompt can fail without setting one.
    if (!stored) return fail(keyring_error_of(error.get()));
    return {};
  }

  // Deletes every match, so it also clears the state that read reports as Several. With no match
  // at all, both searches come back empty and the removal succeeds.
  Result<void, KeyringError> remove() override {
    {
      GError* raw = nullptr;
      ItemList items(search(SECRET_SEARCH_UNLOCK, &raw));
      ErrorPtr error(raw);
      if (error) return fail(keyring_error_of(error.get()));
      for (GList* l = items.get(); l != nullptr; l = l->next) {
        GError* delete_raw = nullptr;
        const gboolean deleted = secret_item_delete_sync(SECRET_ITEM(l->data), nullptr, &delete_raw);
        ErrorPtr delete_error(delete_raw);
        // Stops at the first failure; items deleted before it stay deleted.
        if (!deleted) return fail(keyring_error_of(delete_error.get()));
      }
    }
    // Deleting reports success per item; whether none is left is asked anew.
    GError* raw = nullptr;
    // Asks for no unlocking, so this check raises no further prompt, yet it still sees locked
    // items because search adds SECRET_SEARCH_ALL.
    ItemList left(search(SECRET_SEARCH_NONE, &raw));
    ErrorPtr error(raw);
    if (error) return fail(keyring_error_of(error.get()));
    if (left != nullptr) return fail(KeyringError{KeyringAnswer::Failed, "a keyring item remained after deletion"});
    return {};
  }

 private:
  // The table is created without destroy functions and merely points at the literals and at this
  // entry's strings, so it must not outlive the entry.
  std::unique_ptr<GHashTable, HashTableUnref> attributes() const {
    GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(table, const_cast<char*>("service"), const_cast<char*>(service_name_.c_str()));
    g_hash_table_insert(table, const_cast<char*>("account"), const_cast<char*>(account_.c_str()));
    return std::unique_ptr<GHashTable, HashTableUnref>(table);
  }

  // search returns every item of this (service, account), locked or not.
  GList* search(int flags, GError** error) const {
    // Null means either no match or a failure; callers tell them apart by |error|.
    // SECRET_SEARCH_ALL is needed because libsecret otherwise returns a single match, which would
    // hide duplicates.
    return secret_service_search_sync(service_, nullptr, attributes().get(),
                                      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | flags), nullptr, error);
  }

  SecretService* service_;
  std::string service_name_;
  std::string account_;
};

class SecretServiceClient final : public KeyringClient {
 public:
  Result<std::unique_ptr<KeyringEntry>, KeyringError> open(std::string_view service,
                                                           std::string_view account) override {
    // Each handle has its own connection state and session with the
    // service, so a second handle reads what the keyring kept, not a cache.
    GError* raw = nullptr;
    // Opening the session here makes an unreachable bus or service fail in open, before an entry
    // exists.
    SecretService* opened =
        secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, &raw);
    ErrorPtr error(raw);
    if (opened == nullptr) return fail(keyring_error_of(error.get()));
    return std::unique_ptr<KeyringEntry>(
        std::make_unique<SecretServiceEntry>(opened, std::string(service), std::string(account)));
  }
};

}  // namespace
}  // namespace keystore_detail

KeyringClient& system_keyring() {
  // Built on first use and shared by all callers; it has no members, as connection state belongs
  // to the entries it opens.
  static keystore_detail::SecretServiceClient client;
  return client;
}

}  // namespace veskar
