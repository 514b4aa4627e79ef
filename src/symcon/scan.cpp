#include "support/checked.hpp"
#include "symcon/messages.hpp"
#include "symcon/scan_answers.hpp"
#include "symcon/symcon.hpp"

namespace orvessa::symcon {

namespace asio = boost::asio;
namespace json = boost::json;
using support::fail;

namespace {

constexpr support::FetchBound overlap{.in_flight = calls_in_flight, .ahead = items_read_ahead};

}  // namespace

asio::awaitable<Checked<json::object>> Symcon::scan() {
    ORVESSA_CO_TRY(kernel_answer, co_await call(methods::kernel_version, {}));
    ORVESSA_CO_TRY(kernel, kernel_version(*kernel_answer));

    ORVESSA_CO_TRY(instance_ids, co_await ids(methods::instance_list, max_instances));
    ORVESSA_CO_TRY(variable_ids, co_await ids(methods::variable_list, max_variables));

    // Instances are read side by side and kept in list order; the first failure in list order
    // ends the scan, as it would end a walk of one instance after another.
    std::map<std::int64_t, KeptInstance> kept;
    std::map<std::size_t, std::optional<KeptInstance>> read_instances;
    const support::IndexedStep read_instance_at = [&](std::size_t index) {
        return read_instance_into((*instance_ids)[index], read_instances[index]);
    };
    const support::IndexedStep keep_instance_at = [&](std::size_t index) -> asio::awaitable<Checked<void>> {
        auto read = read_instances.extract(index);
        if (read.mapped()) kept.emplace((*instance_ids)[index], std::move(*read.mapped()));
        co_return Checked<void>{};
    };
    ORVESSA_CO_TRY(instances_read,
                   co_await support::fetch_in_order(instance_ids->size(), overlap, read_instance_at, keep_instance_at));

    // Variables likewise; their profiles are checked and cached in list order.
    ProfileCache profiles;
    std::map<std::size_t, std::optional<ReadVariable>> read_variables;
    const support::IndexedStep read_variable_at = [&](std::size_t index) {
        return read_variable((*variable_ids)[index], kept, read_variables[index]);
    };
    const support::IndexedStep add_variable_at = [&](std::size_t index) -> asio::awaitable<Checked<void>> {
        auto read = read_variables.extract(index);
        if (!read.mapped()) co_return Checked<void>{};
        co_return co_await add_read_variable(std::move(*read.mapped()), kept, profiles);
    };
    ORVESSA_CO_TRY(variables_read,
                   co_await support::fetch_in_order(variable_ids->size(), overlap, read_variable_at, add_variable_at));

    // The lists must not have changed while the objects were read.
    ORVESSA_CO_TRY(instance_ids_again, co_await ids(methods::instance_list, max_instances));
    ORVESSA_CO_TRY(variable_ids_again, co_await ids(methods::variable_list, max_variables));
    if (!same_ids(*instance_ids, *instance_ids_again) || !same_ids(*variable_ids, *variable_ids_again)) {
        co_return fail(messages::changed);
    }
    co_return catalog_document(std::move(kept), std::move(*kernel));
}

asio::awaitable<Checked<void>> Symcon::read_instance_into(std::int64_t id, std::optional<KeptInstance>& into) {
    ORVESSA_CO_TRY(instance, co_await read_instance(id));
    into = std::move(*instance);
    co_return Checked<void>{};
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

asio::awaitable<Checked<void>> Symcon::read_variable(std::int64_t id, const std::map<std::int64_t, KeptInstance>& kept,
                                                     std::optional<ReadVariable>& into) {
    ORVESSA_CO_TRY(record, co_await stored_object(id));
    ORVESSA_CO_TRY(parent, variable_parent(**record));
    // Only direct children of kept device instances are imported.
    if (!kept.contains(*parent)) co_return Checked<void>{};

    ORVESSA_CO_TRY(answer, co_await call(methods::variable, one_parameter(id)));
    ORVESSA_CO_TRY(variable, variable_entry(id, *parent, **record, *answer));
    // The profile's answer is read ahead while the cache could still take it; whether it is
    // used, and what a failed read means, is decided in list order (add_read_variable).
    const std::string& name = variable->profile_name;
    if (!name.empty() && (profile_answers_.asked(name) || profile_answers_.size() < max_profiles)) {
        [[maybe_unused]] auto answered = co_await profile_answer(name);
    }
    into = ReadVariable{*parent, std::move(*variable)};
    co_return Checked<void>{};
}

asio::awaitable<Checked<void>> Symcon::add_read_variable(ReadVariable read, std::map<std::int64_t, KeptInstance>& kept,
                                                         ProfileCache& profiles) {
    const auto owner = kept.find(read.parent);
    if (owner == kept.end()) co_return fail(messages::changed);
    ORVESSA_CO_TRY(profile, co_await resolve_profile(profiles, read.variable));
    add_variable(owner->second, std::move(read.variable), *profile);
    co_return Checked<void>{};
}

asio::awaitable<Checked<const json::object*>> Symcon::resolve_profile(ProfileCache& profiles,
                                                                     const VariableEntry& variable) {
    const std::string& name = variable.profile_name;
    if (name.empty()) co_return nullptr;
    ORVESSA_CO_TRY(cached, profiles.find(name, variable.type));
    if (*cached) co_return *cached;
    ORVESSA_CO_TRY(answer, co_await profile_answer(name));
    ORVESSA_CO_TRY(built, profile(**answer, name, variable.type));
    co_return &profiles.add(name, std::move(*built));
}

asio::awaitable<Checked<const json::value*>> Symcon::profile_answer(const std::string& name) {
    const auto read = [this, name] { return call(methods::variable_profile, one_parameter(json::string(name))); };
    co_return co_await profile_answers_.get(name, read);
}

}  // namespace orvessa::symcon
