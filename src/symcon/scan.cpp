#include "symcon/symcon.hpp"

#include "support/checked.hpp"
#include "support/json_writer.hpp"
#include "symcon/messages.hpp"

#include <set>

namespace orvessa::symcon {
namespace {

namespace asio = boost::asio;
namespace json = boost::json;

constexpr std::size_t max_instances = 512;
constexpr std::size_t max_variables = 4096;
constexpr std::size_t max_profiles = 512;
// The instance and all of its ancestors, the root included.
constexpr std::size_t max_walk_ids = 128;
constexpr std::size_t max_catalog_bytes = 2 * 1024 * 1024 - 4 * 1024;
constexpr std::int64_t device_module_type = 3;
constexpr std::int64_t instance_object_type = 1;
constexpr std::int64_t variable_object_type = 2;

using support::fail;

// The optional times of a variable and their keys in its entry.
constexpr std::pair<std::string_view, std::string_view> time_members[] = {
    {"VariableUpdated", "variableUpdated"},
    {"VariableChanged", "variableChanged"},
};

// A kept device instance while its variables are collected.
struct KeptInstance {
    json::object entry;  // everything but `variables` and `selectable`
    Flags own;
    json::array variables;
    bool selectable = false;
};

// A presentation member: an object as sent, an empty array as an empty object.
Checked<json::object> presentation(const json::object& object, std::string_view name) {
    ORVESSA_TRY(member, field(object, name));
    if (const auto* value = (*member)->if_object()) return *value;
    if (const auto* value = (*member)->if_array(); value && value->empty()) return json::object{};
    return fail(messages::unreadable);
}

bool has_action(std::int64_t action, std::int64_t custom_action) {
    return custom_action > 1 || (custom_action == 0 && action > 0);
}

bool same_ids(const std::vector<std::int64_t>& first, const std::vector<std::int64_t>& again) {
    return std::set<std::int64_t>(first.begin(), first.end()) == std::set<std::int64_t>(again.begin(), again.end());
}

}  // namespace

asio::awaitable<Checked<json::object>> Symcon::scan() {
    ORVESSA_CO_TRY(kernel_answer, co_await call(methods::kernel_version, {}));
    ORVESSA_CO_TRY(kernel, text(*kernel_answer, false));
    if (!is_supported_kernel(*kernel)) co_return fail(messages::old_kernel);

    ORVESSA_CO_TRY(instance_ids, co_await ids(methods::instance_list, max_instances));
    ORVESSA_CO_TRY(variable_ids, co_await ids(methods::variable_list, max_variables));

    std::map<std::int64_t, KeptInstance> kept;
    for (const std::int64_t id : *instance_ids) {
        ORVESSA_CO_TRY(instance_answer, co_await call(methods::instance, one_parameter(id)));
        const auto* instance = instance_answer->if_object();
        if (!instance) co_return fail(messages::unreadable);
        ORVESSA_CO_TRY(module_member, field(*instance, "ModuleInfo"));
        const auto* module = (*module_member)->if_object();
        if (!module) co_return fail(messages::unreadable);
        ORVESSA_CO_TRY(module_type, integer(*module, "ModuleType", 0, 6));
        if (*module_type != device_module_type) continue;

        ORVESSA_CO_TRY(record, co_await object(id));
        ORVESSA_CO_TRY(object_type, integer(*record, "ObjectType", 0, max_object_id));
        if (*object_type != instance_object_type) co_return fail(messages::changed);
        ORVESSA_CO_TRY(own, flags(*record));
        ORVESSA_CO_TRY(parent, integer(*record, "ParentID", 0, max_object_id));

        // Hidden, disabled and read-only are inherited from every ancestor up to the root.
        Flags effective = *own;
        std::set<std::int64_t> visited{id};
        std::int64_t current = *parent;
        while (true) {
            if (!visited.insert(current).second || visited.size() > max_walk_ids) co_return fail(messages::changed);
            ORVESSA_CO_TRY(ancestor, co_await object(current));
            ORVESSA_CO_TRY(ancestor_flags, flags(*ancestor));
            effective.hidden |= ancestor_flags->hidden;
            effective.disabled |= ancestor_flags->disabled;
            effective.read_only |= ancestor_flags->read_only;
            if (current == 0) break;
            ORVESSA_CO_TRY(next, integer(*ancestor, "ParentID", 0, max_object_id));
            current = *next;
        }
        // An instance that is read-only itself stays; one that only inherits it does not.
        if (effective.hidden || effective.disabled || (effective.read_only && !own->read_only)) continue;

        ORVESSA_CO_TRY(name, text(*record, "ObjectName", false));
        ORVESSA_CO_TRY(module_id, text(*module, "ModuleID", false));
        ORVESSA_CO_TRY(module_name, text(*module, "ModuleName", false));
        ORVESSA_CO_TRY(status, integer(*instance, "InstanceStatus", 0, max_object_id));
        kept.emplace(id, KeptInstance{.entry = {{"instanceId", id},
                                                {"instanceStatus", *status},
                                                {"moduleId", std::move(*module_id)},
                                                {"moduleName", std::move(*module_name)},
                                                {"moduleType", device_module_type},
                                                {"name", std::move(*name)},
                                                {"object", own->to_json()},
                                                {"parentId", *parent}},
                                      .own = *own,
                                      .variables = {}});
    }

    std::map<std::string, json::object> profiles;
    for (const std::int64_t id : *variable_ids) {
        ORVESSA_CO_TRY(record, co_await object(id));
        ORVESSA_CO_TRY(object_type, integer(*record, "ObjectType", 0, max_object_id));
        if (*object_type != variable_object_type) co_return fail(messages::changed);
        ORVESSA_CO_TRY(parent, integer(*record, "ParentID", 0, max_object_id));
        // Only direct children of kept device instances are imported.
        const auto owner = kept.find(*parent);
        if (owner == kept.end()) continue;

        ORVESSA_CO_TRY(variable_answer, co_await call(methods::variable, one_parameter(id)));
        const auto* variable = variable_answer->if_object();
        if (!variable) co_return fail(messages::unreadable);
        ORVESSA_CO_TRY(type, integer(*variable, "VariableType", 0, 3));
        ORVESSA_CO_TRY(action, integer(*variable, "VariableAction", 0, max_object_id));
        ORVESSA_CO_TRY(custom_action, integer(*variable, "VariableCustomAction", 0, max_object_id));
        ORVESSA_CO_TRY(locked_member, field(*variable, "VariableIsLocked"));
        const auto* locked = (*locked_member)->if_bool();
        if (!locked) co_return fail(messages::unreadable);
        ORVESSA_CO_TRY(own, flags(*record));
        ORVESSA_CO_TRY(custom_profile, text(*variable, "VariableCustomProfile", true));
        ORVESSA_CO_TRY(standard_profile, text(*variable, "VariableProfile", true));

        ORVESSA_CO_TRY(name, text(*record, "ObjectName", false));
        ORVESSA_CO_TRY(ident, text(*record, "ObjectIdent", true));
        ORVESSA_CO_TRY(raw_value, field(*variable, "VariableValue"));
        ORVESSA_CO_TRY(value, typed(**raw_value, *type));
        ORVESSA_CO_TRY(shown, presentation(*variable, "VariablePresentation"));
        ORVESSA_CO_TRY(custom_shown, presentation(*variable, "VariableCustomPresentation"));
        json::object entry{
            {"ident", std::move(*ident)},
            {"name", std::move(*name)},
            {"object", own->to_json()},
            {"parentId", *parent},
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
            if (const auto* seconds = variable->if_contains(member)) {
                ORVESSA_CO_TRY(checked, integer(*seconds, 0, max_safe_integer));
                entry[key] = *checked;
            }
        }

        const std::string& profile_name = custom_profile->empty() ? *standard_profile : *custom_profile;
        if (!profile_name.empty()) {
            auto cached = profiles.find(profile_name);
            if (cached == profiles.end()) {
                if (profiles.size() >= max_profiles) co_return fail(messages::too_large);
                ORVESSA_CO_TRY(profile_answer, co_await call(methods::variable_profile, one_parameter(json::string(profile_name))));
                ORVESSA_CO_TRY(built, profile(*profile_answer, profile_name, *type));
                cached = profiles.emplace(profile_name, std::move(*built)).first;
            } else if (cached->second.at("profileType").as_int64() != *type) {
                co_return fail(messages::changed);
            }
            entry["effectiveProfile"] = cached->second;
        }

        const Flags& device = owner->second.own;
        const bool operable = !own->hidden && !device.hidden && !own->disabled && !device.disabled &&
                              !own->read_only && !device.read_only && !*locked && has_action(*action, *custom_action);
        if (operable) owner->second.selectable = true;
        owner->second.variables.emplace_back(std::move(entry));
    }

    // The lists must not have changed while the objects were read.
    ORVESSA_CO_TRY(instance_ids_again, co_await ids(methods::instance_list, max_instances));
    ORVESSA_CO_TRY(variable_ids_again, co_await ids(methods::variable_list, max_variables));
    if (!same_ids(*instance_ids, *instance_ids_again) || !same_ids(*variable_ids, *variable_ids_again)) {
        co_return fail(messages::changed);
    }

    json::array instances;
    for (auto& [id, instance] : kept) {
        instance.entry["selectable"] = instance.selectable;
        instance.entry["variables"] = std::move(instance.variables);
        instances.emplace_back(std::move(instance.entry));
    }
    json::object catalog{{"instances", std::move(instances)}};
    if (support::sorted_json(catalog).size() > max_catalog_bytes) co_return fail(messages::too_large);
    co_return json::object{{"catalog", std::move(catalog)}, {"kernelVersion", std::move(*kernel)}};
}

}  // namespace orvessa::symcon
