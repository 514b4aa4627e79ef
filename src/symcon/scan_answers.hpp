#pragma once

#include "symcon/value_rules.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

// What the catalog scan makes of each answer, once it has been read: the checks and the
// assembly of the catalog, without any call. The scan (Symcon::scan) does the reading and
// hands every answer here in the order it reads them.
namespace orvessa::symcon {

inline constexpr std::size_t max_instances = 512;
inline constexpr std::size_t max_variables = 4096;
inline constexpr std::size_t max_profiles = 512;
// The instance and all of its ancestors, the root included.
inline constexpr std::size_t max_walk_ids = 128;
inline constexpr std::size_t max_catalog_bytes = 2 * 1024 * 1024 - 4 * 1024;
inline constexpr std::int64_t device_module_type = 3;

// The "IPS_GetKernelVersion" answer: a non-empty text naming version 8 or later.
Checked<std::string> kernel_version(const boost::json::value& answer);

// The answer of a list method: ids from 1 to 2^31 - 1, each once, at most `limit` of them, in
// the server's order.
Checked<std::vector<std::int64_t>> object_ids(const boost::json::value& answer, std::size_t limit);

// True when the two lists hold the same ids, in any order.
bool same_ids(const std::vector<std::int64_t>& first, const std::vector<std::int64_t>& again);

// The parts of an "IPS_GetInstance" answer that a device instance's entry is built from.
struct DeviceInstance {
    const boost::json::object* instance;
    const boost::json::object* module;  // its "ModuleInfo"
};

// The answer of "IPS_GetInstance" for a device instance (module type 3); none for any other
// module type. Points into `answer`.
Checked<std::optional<DeviceInstance>> device_instance(const boost::json::value& answer);

// Where an object sits in the tree: its own flags and its parent.
struct ObjectPlace {
    Flags own;
    std::int64_t parent = 0;
};

// The object record of an instance: of object type 1, with its flags and parent.
Checked<ObjectPlace> instance_place(const boost::json::object& record);

// The walk from an instance up to the root that collects the hidden, disabled and read-only
// flags of every ancestor. It names the object to read next and takes its record, until the
// root (object 0) has been read.
class FlagWalk {
public:
    FlagWalk(std::int64_t instance, const ObjectPlace& place);

    // The ancestor to read next, or none once the root was read. A loop in the tree, or more
    // than 128 ids with the instance, fails with the changed-while-read message.
    Checked<std::optional<std::int64_t>> next();

    // Takes the record of the ancestor `next` named.
    Checked<void> take(const boost::json::object& record);

    // The instance's own flags joined with those of the ancestors read so far.
    const Flags& effective() const { return effective_; }

private:
    Flags effective_;
    std::set<std::int64_t> visited_;
    std::int64_t current_;
    bool done_ = false;
};

// Whether an instance is imported: not hidden or disabled, itself or by an ancestor, and not
// read-only by an ancestor only (an instance that is read-only itself stays).
bool is_kept(const Flags& own, const Flags& effective);

// A kept device instance while its variables are collected.
struct KeptInstance {
    boost::json::object entry;  // everything but `variables` and `selectable`
    Flags own;
    boost::json::array variables;
    bool selectable = false;
};

// The entry of a kept instance from its answer and object record.
Checked<KeptInstance> instance_entry(std::int64_t id, const DeviceInstance& device, const boost::json::object& record,
                                     const ObjectPlace& place);

// The object record of a variable: of object type 2; its parent.
Checked<std::int64_t> variable_parent(const boost::json::object& record);

// A variable's entry as read, before its profile is joined to it.
struct VariableEntry {
    boost::json::object entry;
    std::int64_t type = 0;
    std::string profile_name;  // the custom profile, else the standard one; empty for none
    // Not hidden, disabled, read-only or locked itself, and with an action: the variable makes
    // its instance selectable unless the instance is hidden, disabled or read-only itself.
    bool operable = false;
};

// The entry of variable `id` below `parent` from its object record and "IPS_GetVariable" answer.
Checked<VariableEntry> variable_entry(std::int64_t id, std::int64_t parent, const boost::json::object& record,
                                      const boost::json::value& answer);

// The profiles read so far, by name.
class ProfileCache {
public:
    // The profile `name` for a variable of `type`: none when it has yet to be read. Fails
    // with the too-large message when it would be a profile beyond the 512th, and with the
    // changed-while-read message when the cached one has another type.
    Checked<const boost::json::object*> find(const std::string& name, std::int64_t type) const;

    const boost::json::object& add(const std::string& name, boost::json::object profile);

private:
    std::map<std::string, boost::json::object> profiles_;
};

// Adds a variable, with its profile when it has one, to its instance.
void add_variable(KeptInstance& instance, VariableEntry variable, const boost::json::object* profile);

// The catalog document {catalog: {instances: [...]}, kernelVersion}, the instances in
// ascending id order; fails with the too-large message when the catalog's text is longer
// than 2,093,056 bytes.
Checked<boost::json::object> catalog_document(std::map<std::int64_t, KeptInstance> kept, std::string kernel);

}  // namespace orvessa::symcon
