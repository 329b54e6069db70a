/*
 * Keeps the store choice for the process and the checks and messages that commands share: it turns
 * command-line words into file names, key names, code pages and value names, refuses to write over
 * the store or its companion files, opens keys, and turns registry statuses into Failure messages.
 * The store choice lives in one function-local static, read afresh by chosen_store and
 * store_was_named, so a choose_store call affects every later call. WriteBatch begins a store
 * transaction when built and ends it on commit or on destruction, whichever comes first.
 */
#include "commands.h"

#include "file_sync.h"
#include "posix/registry_store.h"
#include "printable.h"
#include "text_encoding.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>

namespace keywright::tool {
namespace {

// A function-local static shared by choose_store, chosen_store and store_was_named; it is empty
// until choose_store runs.
std::optional<std::string>& store_choice()
{
    static std::optional<std::string> path;
    return path;
}

}  // namespace

void choose_store(const std::string& path)
{
    store_choice() = path;
}

std::string chosen_store()
{
    // Without a choice, the store layer's default path is asked for on each call.
    return store_choice().value_or(keywright::registry::default_store_path());
}

bool store_was_named()
{
    // A KEYWRIGHT_REGISTRY set to the empty string counts as not named.
    const char* named = std::getenv("KEYWRIGHT_REGISTRY");
    return store_choice() || (named != nullptr && *named != '\0');
}

void require_store(const std::string& path)
{
    struct stat status {};
    // ":memory:" names no file, and only a missing file raises here; any other stat failure, such
    // as a denied permission, passes without a Failure.
    if (path != ":memory:" && stat(path.c_str(), &status) != 0 && errno == ENOENT)
        throw Failure("there is no registry store at " + printable(path));
}

const std::string& file_argument(const std::string& text)
{
    if (text.empty())
        throw UsageError("an empty file name names no file (- is standard output or input)");
    return text;
}

namespace {

// `path` with its directory made absolute and free of symbolic links, so that
// two names of one place compare equal whether the file exists or not; empty
// when its directory cannot be found.
std::string place_of(const std::string& path)
{
    // With a null buffer, realpath allocates the result, freed just below; it fails, giving an
    // empty place, when the directory does not exist.
    char* directory = realpath(directory_of(path).c_str(), nullptr);
    if (directory == nullptr)
        return {};
    std::string place(directory);
    std::free(directory);
    const auto slash = path.rfind('/');
    // Only the directory is resolved and the last part is kept as written, so a file not yet made
    // still has a place; a path with no slash is appended whole.
    return place.append("/").append(slash == std::string::npos ? path : path.substr(slash + 1));
}

bool same_file(const std::string& a, const std::string& b)
{
    struct stat first {
    }, second{};
    // When both files exist, device and inode decide, which also matches hard links and symbolic
    // links; otherwise the places are compared, and an empty place never matches.
    if (stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0)
        return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
    const std::string place = place_of(a);
    return !place.empty() && place == place_of(b);
}

}  // namespace

void refuse_store_as_destination(const std::string& path)
{
    const std::string store = chosen_store();
    // "-" is standard output, and an in-memory store has no file that could be hit.
    if (path == "-" || store == ":memory:")
        return;
    const std::string shown = printable(path);
    const ResolvedPath resolved = resolve_path(path, shown);
    // Both the name as given and its resolved form are checked, and an empty one is skipped.
    for (const std::string& candidate : {path, resolved.path}) {
        if (candidate.empty())
            continue;
        // SQLite takes the companion files for its own, and deletes them, whether they exist yet or not.
        for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
            // For a store "reg.db", the names checked are "reg.db", "reg.db-wal", "reg.db-shm" and
            // "reg.db-journal".
            if (!same_file(candidate, store + suffix))
                continue;
            if (suffix[0] == '\0')
                throw Failure("cannot write " + shown + ": it is the registry store itself");
            throw Failure("cannot write " + shown + ": it is the registry store's own " + suffix +
                          " file, which SQLite would delete");
        }
    }
}

KeyName key_argument(const std::string& text)
{
    auto name = parse_key_name(text);
    if (!name)
        throw UsageError("'" + printable(text) +
                         "' does not begin with a root key (HKEY_CLASSES_ROOT or HKCR, HKEY_CURRENT_USER or HKCU, "
                         "HKEY_LOCAL_MACHINE or HKLM, HKEY_USERS or HKU, HKEY_CURRENT_CONFIG or HKCC)");
    return *name;
}

int codepage_argument(const Arguments& arguments)
{
    const auto text = arguments.value("codepage");
    if (!text)
        return default_codepage;
    // At most five digits keeps atoi within int; "0" or "00" gives 0 and is refused, and "+1252"
    // or " 1252" are not all digits.
    const bool digits =
        !text->empty() && text->size() <= 5 && text->find_first_not_of("0123456789") == std::string::npos;
    const int codepage = digits ? std::atoi(text->c_str()) : 0;
    if (codepage == 0 || !codepage_charset(codepage))
        throw UsageError("--codepage '" + printable(*text) +
                         "' is not a code page this system can convert (for example 1252, 1251, 1250, 932, 65001)");
    return codepage;
}

void require_utf8(std::string_view argument, const char* what)
{
    // For "ab" followed by an invalid byte, the valid prefix is 2, and the message shows the byte
    // at index 2.
    const std::size_t valid = valid_utf8_prefix(argument);
    if (valid < argument.size())
        throw UsageError(std::string(what) + " '" + printable(argument) + "' is not valid UTF-8 text (the byte " +
                         printable(argument.substr(valid, 1)) + ")");
}

void fail(const std::string& message)
{
    // A non-empty complaint from the store takes the place of `message`.
    const std::string store_problem = keywright::registry::store_error();
    if (!store_problem.empty())
        throw Failure("registry store " + store_problem);
    throw Failure(message);
}

std::string status_reason(LONG status)
{
    // Access denied is explained as a read-only store only when the store reports itself
    // read-only.
    if (status == ERROR_ACCESS_DENIED && keywright::registry::store_is_read_only())
        return "the registry store " + keywright::registry::store_path() + " is read-only";
    // The registry says no more than "invalid": the limits a name or a value may have passed.
    if (status == ERROR_INVALID_PARAMETER)
        return "the registry refused it as invalid (a key name is at most 255 characters, a value name at most "
               "16383, a key at most 512 levels deep, a value's data under 1 GB)";
    return keywright::status_code(status).message();
}

void fail(const std::string& what, LONG status)
{
    fail(what + ": " + status_reason(status));
}

keywright::key open_key(const KeyName& name, REGSAM access)
{
    std::error_code ec;
    keywright::key key = keywright::open(name.root, name.path, access, ec);
    // A missing key gets its own wording; any other error goes through status_reason, and since
    // fail never returns, a key is returned only when it opened.
    if (ec == keywright::errc::not_found)
        fail("cannot open " + printable(name.full()) + ": no such key");
    if (ec)
        fail("cannot open " + printable(name.full()), static_cast<LONG>(ec.value()));
    return key;
}

WriteBatch::WriteBatch()
{
    const LONG status = keywright::registry::begin_batch();
    if (status != ERROR_SUCCESS)
        fail("cannot start a transaction on the registry store", status);
    // Set only after begin_batch succeeded, because fail throws, so the destructor never ends a
    // batch that never began.
    open_ = true;
}

WriteBatch::~WriteBatch()
{
    if (open_)
        keywright::registry::end_batch(false);
}

void WriteBatch::commit()
{
    // Cleared before end_batch, so that when the commit fails and throws, the destructor does not
    // end the batch a second time.
    open_ = false;
    const LONG status = keywright::registry::end_batch(true);
    if (status != ERROR_SUCCESS)
        fail("cannot commit the changes to the registry store (nothing was changed)", status);
}

std::optional<std::string> value_argument(const Arguments& arguments)
{
    at_most_one_of(arguments, {"value", "default"});
    // --default stands for the empty name, which value_label shows as the default value.
    if (arguments.has("default"))
        return std::string();
    return arguments.value("value");
}

std::string value_label(std::string_view name)
{
    return name.empty() ? "default value" : "value '" + printable(name) + "'";
}

}  // namespace keywright::tool
