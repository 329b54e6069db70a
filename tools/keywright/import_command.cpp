#include "commands.h"
#include "key_tree.h"
#include "progress.h"
#include "reg_file.h"

#include <fstream>
#include <iostream>
#include <sstream>

namespace keywright::tool {
namespace {

std::string read_file(const std::string& path)
{
    std::ostringstream contents;
    if (path == "-") {
        contents << std::cin.rdbuf();
        return contents.str();
    }
    std::ifstream in(path, std::ios::binary);
    if (!in)
        fail("cannot read " + path);
    contents << in.rdbuf();
    return contents.str();
}

// Applies a file's changes in order. The key that values go to stays open
// from one change to the next, since a file names it once for many values.
class Applier {
public:
    void apply(const RegChange& change)
    {
        switch (change.kind) {
        case RegChange::Kind::create_key:
            current_ = std::make_unique<CKeywright>();
            current_->Attatch(CKeywright::CreateKey(change.key.root, change.key.path));
            if (current_->GetKey() == nullptr)
                throw Failure("cannot create the key");
            break;
        case RegChange::Kind::delete_key:
            current_.reset();
            delete_if_present(change.key);
            break;
        case RegChange::Kind::set_value:
            current_->SetValue(change.value.name, reinterpret_cast<const unsigned char*>(change.value.data.data()),
                               static_cast<unsigned long>(change.value.data.size()), change.value.type);
            break;
        case RegChange::Kind::delete_value:
            // Deleting what is not there is no error in a registry file.
            if (read_value(*current_, change.value.name))
                current_->DeleteValue(change.value.name);
            break;
        }
    }

private:
    // Deleting a key that is not there is no error in a registry file.
    static void delete_if_present(const KeyName& name)
    {
        try {
            CKeywright probe(name.root, name.path, KEY_READ);
        } catch (const CXException&) {
            return;
        }
        CKeywright parent(name.root, name.parent().path, KEY_READ);
        delete_tree(parent, name.leaf());
    }

    std::unique_ptr<CKeywright> current_;
};

}  // namespace

int import_command(const std::vector<std::string>& args)
{
    const Arguments arguments = parse_arguments(args, {});
    if (arguments.positional.size() != 1)
        throw UsageError("import takes one file");
    const std::string& path = arguments.positional[0];
    const std::string shown = path == "-" ? "standard input" : path;

    const ParsedRegFile file = parse_reg_file(read_file(path));
    if (file.error) {
        throw Failure(shown + (file.error->line ? ":" + std::to_string(file.error->line) : "") + ": " +
                      file.error->message + "; nothing was imported");
    }

    WriteBatch batch;
    Applier applier;
    Progress progress("importing", file.changes.size());
    for (const RegChange& change : file.changes) {
        try {
            applier.apply(change);
        } catch (const std::exception& e) {  // CXException from the class, or Failure
            fail(shown + ":" + std::to_string(change.line) + ": the registry refused this change (" + e.what() +
                 "); nothing was imported");
        }
        progress.step();
    }
    batch.commit();
    return exit_success;
}

}  // namespace keywright::tool
