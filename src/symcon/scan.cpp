/*
 * Reads the IP-Symcon catalog through a sequence of awaited calls and hands each answer to the
 * checks in scan_answers. Instances are read before variables, because a variable is stored inside
 * the instance that owns it. The map of kept instances and the profile cache live in scan and are
 * passed by reference to the steps that need them. A failure in one step ends the whole scan, so
 * no partial catalog is returned.
 */
#include "support/checked.hpp"
#include "symcon/messages.hpp"
#include "symcon/scan_answers.hpp"
#include "symcon/symcon.hpp"

namespace orvessa::symcon {

namespace asio = boost::asio;
namespace json = boost::json;
using support::fail;

asio::awaitable<Checked<json::object>> Symcon::scan() {
    // The version is checked first, so an unsupported server is refused before its objects are
    // listed.
    ORVESSA_CO_TRY(kernel_answer, co_await call(methods::kernel_version, {}));
    ORVESSA_CO_TRY(kernel, kernel_version(*kernel_answer));

    ORVESSA_CO_TRY(instance_ids, co_await ids(methods::instance_list, max_instances));
    ORVESSA_CO_TRY(variable_ids, co_await ids(methods::variable_list, max_variables));

    std::map<std::int64_t, KeptInstance> kept;
    for (const std::int64_t id : *instance_ids) {
        ORVESSA_CO_TRY(instance, co_await read_instance(id));
        // An empty optional is no failure: the instance is left out, and its variables later find
        // no owner.
        if (*instance) kept.emplace(id, std::move(**instance));
    }

    ProfileCache profiles;
    for (const std::int64_t id : *variable_ids) {
        ORVESSA_CO_TRY(variable, co_await read_variable(id, kept, profiles));
    }

    // The lists must not have changed while the objects were read.
    ORVESSA_CO_TRY(instance_ids_again, co_await ids(methods::instance_list, max_instances));
    ORVESSA_CO_TRY(variable_ids_again, co_await ids(methods::variable_list, max_variables));
    // The comparison ignores order, so a reordered list passes, while an id added or gone fails
    // the scan.
    if (!same_ids(*instance_ids, *instance_ids_again) || !same_ids(*variable_ids, *variable_ids_again)) {
        co_return fail(messages::changed);
    }
    co_return catalog_document(std::move(kept), std::move(*kernel));
}

asio::awaitable<Checked<std::optional<KeptInstance>>> Symcon::read_instance(std::int64_t id) {
    ORVESSA_CO_TRY(answer, co_await call(methods::instance, one_parameter(id)));
    ORVESSA_CO_TRY(device, device_instance(*answer));
    // Other module types stop here, before their object record and ancestors are asked for.
    if (!*device) co_return std::nullopt;

    ORVESSA_CO_TRY(record, co_await stored_object(id));
    ORVESSA_CO_TRY(place, instance_place(**record));
    ORVESSA_CO_TRY(effective, co_await inherit_flags(id, *place));
    if (!is_kept(place->own, *effective)) co_return std::nullopt;
    co_return instance_entry(id, **device, **record, *place);
}

// For an instance 5 below 3 below the root, next names 3, then 0, and after the root's record is
// taken it names none.
asio::awaitable<Checked<Flags>> Symcon::inherit_flags(std::int64_t id, const ObjectPlace& place) {
    FlagWalk walk(id, place);
    while (true) {
        ORVESSA_CO_TRY(ancestor, walk.next());
        if (!*ancestor) co_return walk.effective();
        ORVESSA_CO_TRY(record, co_await stored_object(**ancestor));
        ORVESSA_CO_TRY(taken, walk.take(**record));
    }
}

asio::awaitable<Checked<void>> Symcon::read_variable(std::int64_t id, std::map<std::int64_t, KeptInstance>& kept,
                                                     ProfileCache& profiles) {
    ORVESSA_CO_TRY(record, co_await stored_object(id));
    ORVESSA_CO_TRY(parent, variable_parent(**record));
    // Only direct children of kept device instances are imported.
    const auto owner = kept.find(*parent);
    // Returning success lets the scan go on to the next variable without asking for this one's
    // details or profile.
    if (owner == kept.end()) co_return Checked<void>{};

    ORVESSA_CO_TRY(answer, co_await call(methods::variable, one_parameter(id)));
    ORVESSA_CO_TRY(variable, variable_entry(id, *parent, **record, *answer));
    ORVESSA_CO_TRY(profile, co_await resolve_profile(profiles, *variable));
    add_variable(owner->second, std::move(*variable), *profile);
    co_return Checked<void>{};
}

// Yields null for a variable without a profile, otherwise a pointer into the cache. It stays valid
// as profiles are added, since a std::map does not move its elements.
asio::awaitable<Checked<const json::object*>> Symcon::resolve_profile(ProfileCache& profiles,
                                                                     const VariableEntry& variable) {
    const std::string& name = variable.profile_name;
    if (name.empty()) co_return nullptr;
    // This also fails when the cache is full, so a profile over the limit is never requested.
    ORVESSA_CO_TRY(cached, profiles.find(name, variable.type));
    if (*cached) co_return *cached;
    ORVESSA_CO_TRY(answer, co_await call(methods::variable_profile, one_parameter(json::string(name))));
    ORVESSA_CO_TRY(built, profile(*answer, name, variable.type));
    co_return &profiles.add(name, std::move(*built));
}

}  // namespace orvessa::symcon
