/*
 * Checks the answers of a catalog scan and builds the catalog from them, without making calls. An
 * answer that has the wrong shape, exceeds a limit or contradicts an earlier one becomes a failure
 * with a fixed message. Instance answers turn into a KeptInstance and variable answers into a
 * VariableEntry, which add_variable joins to its instance together with the profile. FlagWalk and
 * ProfileCache carry state from one answer to the next, and catalog_document finally moves
 * everything collected into the result.
 */
#include "symcon/scan_answers.hpp"

#include "support/json_writer.hpp"
#include "symcon/messages.hpp"

#include <string_view>
#include <utility>

namespace orvessa::symcon {
namespace {

namespace json = boost::json;
using support::fail;

constexpr std::int64_t instance_object_type = 1;
constexpr std::int64_t variable_object_type = 2;

// The optional times of a variable and their keys in its entry.
constexpr std::pair<std::string_view, std::string_view> time_members[] = {
    {"VariableUpdated", "variableUpdated"},
    {"VariableChanged", "variableChanged"},
};

// A presentation member: an object as sent, an empty array as an empty object.
Checked<json::object> presentation(const json::object& object, std::string_view name) {
    ORVESSA_TRY(member, field(object, name));
    if (const auto* value = (*member)->if_object()) return *value;
    // Only an empty array can stand for an object; one with elements fails as unreadable.
    if (const auto* value = (*member)->if_array(); value && value->empty()) return json::object{};
    return fail(messages::unreadable);
}

// A custom action above 1 counts by itself, and 0 falls back to the standard action. A custom
// action of 1 means no action even if a standard one is set: action 12345 gives true with custom
// action 0 but false with 1.
bool has_action(std::int64_t action, std::int64_t custom_action) {
    return custom_action > 1 || (custom_action == 0 && action > 0);
}

Checked<const json::object*> object_of(const json::value& value) {
    if (const auto* object = value.if_object()) return object;
    return fail(messages::unreadable);
}

// "ObjectType", which must be `expected`.
Checked<void> require_type(const json::object& record, std::int64_t expected) {
    ORVESSA_TRY(type, integer(record, "ObjectType", 0, max_object_id));
    // A readable but different type is reported as a change, since the id came from a list of the
    // expected kind of object.
    if (*type != expected) return fail(messages::changed);
    return {};
}

}  // namespace

Checked<std::string> kernel_version(const json::value& answer) {
    ORVESSA_TRY(kernel, text(answer, false));
    if (!is_supported_kernel(*kernel)) return fail(messages::old_kernel);
    return kernel;
}

Checked<std::vector<std::int64_t>> object_ids(const json::value& answer, std::size_t limit) {
    const auto* elements = answer.if_array();
    if (!elements) return fail(messages::unreadable);
    // Checked before the loop, so an oversized list is refused without reserving space or reading
    // its elements.
    if (elements->size() > limit) return fail(messages::too_large);
    std::vector<std::int64_t> out;
    out.reserve(elements->size());
    for (const auto& element : *elements) {
        ORVESSA_TRY(id, integer(element, 1, max_object_id));
        out.push_back(*id);
    }
    // A set drops repeats, so a smaller set reveals them: 5, 7, 5 gives two ids against three.
    if (std::set<std::int64_t>(out.begin(), out.end()).size() != out.size()) return fail(messages::changed);
    return out;
}

// Comparing as sets loses nothing for lists from object_ids, which has already refused repeated
// ids.
bool same_ids(const std::vector<std::int64_t>& first, const std::vector<std::int64_t>& again) {
    return std::set<std::int64_t>(first.begin(), first.end()) == std::set<std::int64_t>(again.begin(), again.end());
}

Checked<std::optional<DeviceInstance>> device_instance(const json::value& answer) {
    ORVESSA_TRY(instance, object_of(answer));
    ORVESSA_TRY(module_member, field(**instance, "ModuleInfo"));
    ORVESSA_TRY(module, object_of(**module_member));
    ORVESSA_TRY(module_type, integer(**module, "ModuleType", 0, 6));
    if (*module_type != device_module_type) return std::nullopt;
    // Both pointers lead into the answer, so the caller must keep it alive until instance_entry
    // has copied what it needs.
    return DeviceInstance{*instance, *module};
}

Checked<ObjectPlace> instance_place(const json::object& record) {
    ORVESSA_TRY(typed_as_instance, require_type(record, instance_object_type));
    ORVESSA_TRY(own, flags(record));
    ORVESSA_TRY(parent, integer(record, "ParentID", 0, max_object_id));
    return ObjectPlace{*own, *parent};
}

// The instance counts as visited from the start, so a parent chain that leads back to it is caught
// as a loop.
FlagWalk::FlagWalk(std::int64_t instance, const ObjectPlace& place)
    : effective_(place.own), visited_{instance}, current_(place.parent) {}

Checked<std::optional<std::int64_t>> FlagWalk::next() {
    if (done_) return std::nullopt;
    // The id is inserted before the size is tested, so 128 ids pass and the 129th fails. Each next
    // must be followed by a take: a second next without one would find current_ already visited
    // and report a loop.
    if (!visited_.insert(current_).second || visited_.size() > max_walk_ids) return fail(messages::changed);
    return current_;
}

Checked<void> FlagWalk::take(const json::object& record) {
    ORVESSA_TRY(ancestor, flags(record));
    effective_.hidden |= ancestor->hidden;
    effective_.disabled |= ancestor->disabled;
    effective_.read_only |= ancestor->read_only;
    // The root's own flags have been joined above, but its ParentID is not read; the walk ends
    // here.
    if (current_ == 0) {
        done_ = true;
        return {};
    }
    ORVESSA_TRY(parent, integer(record, "ParentID", 0, max_object_id));
    current_ = *parent;
    return {};
}

// With effective read-only set, an instance that is read-only itself is kept, while one that only
// inherits the flag is dropped. An instance with both keeps its place too, as its own flag
// decides.
bool is_kept(const Flags& own, const Flags& effective) {
    return !effective.hidden && !effective.disabled && !(effective.read_only && !own.read_only);
}

Checked<KeptInstance> instance_entry(std::int64_t id, const DeviceInstance& device, const json::object& record,
                                     const ObjectPlace& place) {
    ORVESSA_TRY(name, text(record, "ObjectName", false));
    ORVESSA_TRY(module_id, text(*device.module, "ModuleID", false));
    ORVESSA_TRY(module_name, text(*device.module, "ModuleName", false));
    ORVESSA_TRY(status, integer(*device.instance, "InstanceStatus", 0, max_object_id));
    return KeptInstance{.entry = {{"instanceId", id},
                                  {"instanceStatus", *status},
                                  {"moduleId", std::move(*module_id)},
                                  {"moduleName", std::move(*module_name)},
                                  {"moduleType", device_module_type},
                                  {"name", std::move(*name)},
                                  {"object", place.own.to_json()},
                                  {"parentId", place.parent}},
                        .own = place.own,
                        .variables = {}};
}

Checked<std::int64_t> variable_parent(const json::object& record) {
    ORVESSA_TRY(typed_as_variable, require_type(record, variable_object_type));
    // The parent may be 0, the root, which is never a listed instance id, so such a variable finds
    // no owner.
    return integer(record, "ParentID", 0, max_object_id);
}

Checked<VariableEntry> variable_entry(std::int64_t id, std::int64_t parent, const json::object& record,
                                      const json::value& answer) {
    ORVESSA_TRY(variable, object_of(answer));
    ORVESSA_TRY(type, integer(**variable, "VariableType", 0, 3));
    ORVESSA_TRY(action, integer(**variable, "VariableAction", 0, max_object_id));
    ORVESSA_TRY(custom_action, integer(**variable, "VariableCustomAction", 0, max_object_id));
    ORVESSA_TRY(locked_member, field(**variable, "VariableIsLocked"));
    const auto* locked = (*locked_member)->if_bool();
    if (!locked) return fail(messages::unreadable);
    ORVESSA_TRY(own, flags(record));
    ORVESSA_TRY(custom_profile, text(**variable, "VariableCustomProfile", true));
    ORVESSA_TRY(standard_profile, text(**variable, "VariableProfile", true));

    ORVESSA_TRY(name, text(record, "ObjectName", false));
    ORVESSA_TRY(ident, text(record, "ObjectIdent", true));
    ORVESSA_TRY(raw_value, field(**variable, "VariableValue"));
    // The type has to be read first, because it decides how the value is checked.
    ORVESSA_TRY(value, typed(**raw_value, *type));
    ORVESSA_TRY(shown, presentation(**variable, "VariablePresentation"));
    ORVESSA_TRY(custom_shown, presentation(**variable, "VariableCustomPresentation"));
    // The two profile names are copied into the entry, not moved, because profile_name below still
    // needs them.
    json::object entry{
        {"ident", std::move(*ident)},
        {"name", std::move(*name)},
        {"object", own->to_json()},
        {"parentId", parent},
        {"value", std::move(*value)},
        {"variableAction", *action},
        {"variableCustomAction", *custom_action},
        {"variableCustomPresentation", std::move(*custom_shown)},
        {"variableCustomProfile", *custom_profile},
        {"variableId", id},
        {"variableIsLocked", *locked},
        {"variablePresentation", std::move(*shown)},
        {"variableProfile", *standard_profile},
        {"variableType", *type},
    };
    // Times the server leaves out stay out.
    for (const auto& [member, key] : time_members) {
        if (const auto* seconds = (*variable)->if_contains(member)) {
            // A time that is present must still be valid: a wrong type or range fails the entry
            // instead of dropping the time.
            ORVESSA_TRY(checked, integer(*seconds, 0, max_safe_integer));
            entry[key] = *checked;
        }
    }
    // Only the variable's own flags count here; those of its instance are weighed in add_variable.
    const bool operable =
        !own->hidden && !own->disabled && !own->read_only && !*locked && has_action(*action, *custom_action);
    return VariableEntry{.entry = std::move(entry),
                         .type = *type,
                         .profile_name = custom_profile->empty() ? std::move(*standard_profile)
                                                                 : std::move(*custom_profile),
                         .operable = operable};
}

Checked<const json::object*> ProfileCache::find(const std::string& name, std::int64_t type) const {
    const auto cached = profiles_.find(name);
    if (cached == profiles_.end()) {
        // The limit applies only to names not yet cached, so profiles already held are still found
        // when the cache is full.
        if (profiles_.size() >= max_profiles) return fail(messages::too_large);
        return nullptr;
    }
    // Relies on every cached profile having an integer profileType, so a profile given to add must
    // contain one.
    if (cached->second.at("profileType").as_int64() != type) return fail(messages::changed);
    return &cached->second;
}

const json::object& ProfileCache::add(const std::string& name, json::object profile) {
    // emplace leaves an existing entry as it is, so adding a name twice would return the first
    // profile.
    return profiles_.emplace(name, std::move(profile)).first->second;
}

void add_variable(KeptInstance& instance, VariableEntry variable, const json::object* profile) {
    // The profile is copied, since the cached one may serve other variables as well.
    if (profile) variable.entry["effectiveProfile"] = *profile;
    const Flags& device = instance.own;
    // One operable variable is enough, and later ones never clear the flag.
    if (variable.operable && !device.hidden && !device.disabled && !device.read_only) instance.selectable = true;
    instance.variables.emplace_back(std::move(variable.entry));
}

Checked<json::object> catalog_document(std::map<std::int64_t, KeptInstance> kept, std::string kernel) {
    json::array instances;
    // The map iterates by ascending id, which sets the order of the instances. Each one is emptied
    // by the moves, which is why the map is taken by value.
    for (auto& [id, instance] : kept) {
        instance.entry["selectable"] = instance.selectable;
        instance.entry["variables"] = std::move(instance.variables);
        instances.emplace_back(std::move(instance.entry));
    }
    json::object catalog{{"instances", std::move(instances)}};
    // Only the catalog object is measured; the outer object and the kernel version are not counted
    // in the limit.
    if (support::sorted_json_length(catalog) > max_catalog_bytes) return fail(messages::too_large);
    return json::object{{"catalog", std::move(catalog)}, {"kernelVersion", std::move(kernel)}};
}

}  // namespace orvessa::symcon
