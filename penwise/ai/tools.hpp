#pragma once

// Typed tool framework: a tool is declared once, at compile time, and provides
// both its run-time description (for schemas) and the typed, checked execution
// of a call's JSON arguments.

#include "penwise/ai/tool_group.hpp"
#include "penwise/core/event_queue.hpp"
#include "penwise/core/utf8.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

namespace penwise::ai::tools {

/// Kind of a declared type; the dynamic class is the kind.
class abstract_type {
public:
    virtual ~abstract_type() = default;
};

class string : public abstract_type {};
class integer : public abstract_type {};
class number : public abstract_type {};
class boolean : public abstract_type {};

class abstract_member;

class abstract_object : public abstract_type {
public:
    [[nodiscard]] virtual unsigned get_member_count() const = 0;
    /// The member at a zero-based index in declaration order; null past the end.
    [[nodiscard]] virtual const abstract_member* get_member_at(unsigned index) const = 0;
};

class abstract_array : public abstract_type {
public:
    [[nodiscard]] virtual const abstract_type& get_element_type() const = 0;
};

class abstract_member {
public:
    virtual ~abstract_member() = default;
    [[nodiscard]] virtual std::string get_name() const = 0;
    [[nodiscard]] virtual const std::wstring& get_description() const = 0;
    [[nodiscard]] virtual const abstract_type& get_type() const = 0;
};

class abstract_parameter {
public:
    virtual ~abstract_parameter() = default;
    [[nodiscard]] virtual const std::wstring& get_name() const = 0;
    [[nodiscard]] virtual const std::wstring& get_description() const = 0;
    [[nodiscard]] virtual const abstract_type& get_type() const = 0;
};

class abstract_tool_def {
public:
    virtual ~abstract_tool_def() = default;
    [[nodiscard]] virtual std::string get_name() const = 0;
    [[nodiscard]] virtual const std::wstring& get_description() const = 0;
    [[nodiscard]] virtual unsigned get_parameter_count() const = 0;
    /// The parameter at a zero-based index in declaration order; null past the end.
    [[nodiscard]] virtual const abstract_parameter* get_parameter_at(unsigned index) const = 0;
};

/// A compile-time narrow string usable as a template argument; N counts the terminating zero.
template <std::size_t N>
struct name_string {
    char chars[N]{};

    constexpr name_string(const char (&text)[N]) { std::copy_n(text, N, chars); }

    [[nodiscard]] static constexpr std::size_t size() { return N - 1; }
    [[nodiscard]] std::string str() const { return std::string(chars, N - 1); }
    /// Widened character by character.
    [[nodiscard]] std::wstring wide() const
    {
        std::wstring out;
        out.reserve(N - 1);
        for (std::size_t i = 0; i + 1 < N; ++i) {
            out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(chars[i])));
        }
        return out;
    }

    template <std::size_t M>
    [[nodiscard]] constexpr bool operator==(const name_string<M>& other) const
    {
        if constexpr (M != N) {
            return false;
        } else {
            return std::equal(chars, chars + N, other.chars);
        }
    }
};

/// A named member of an object type.
template <name_string Name, class T>
class member : public abstract_member {
public:
    using declared_type = T;
    static constexpr auto name = Name;

    member() = default;
    member(std::wstring member_description, T member_type = {})
        : description(std::move(member_description)), type(std::move(member_type))
    {
    }

    [[nodiscard]] std::string get_name() const override { return Name.str(); }
    [[nodiscard]] const std::wstring& get_description() const override { return description; }
    [[nodiscard]] const abstract_type& get_type() const override { return type; }

    std::wstring description;
    T type;
};

/// An object type with its members in declaration order.
template <class... Members>
class object : public abstract_object {
public:
    object() = default;
    object(Members... declared)
        requires(sizeof...(Members) > 0)
        : members(std::move(declared)...)
    {
    }

    [[nodiscard]] unsigned get_member_count() const override { return sizeof...(Members); }

    [[nodiscard]] const abstract_member* get_member_at(unsigned index) const override
    {
        if constexpr (sizeof...(Members) == 0) {
            return nullptr;
        } else {
            if (index >= sizeof...(Members)) {
                return nullptr;
            }
            return std::apply(
                [index](const auto&... m) {
                    const abstract_member* all[] = {&m...};
                    return all[index];
                },
                members);
        }
    }

    std::tuple<Members...> members;
};

/// A parameter of a tool: run-time name and description, compile-time type.
template <class T>
class parameter : public abstract_parameter {
public:
    using declared_type = T;

    parameter(std::wstring parameter_name, std::wstring parameter_description, T parameter_type = {})
        : name(std::move(parameter_name)), description(std::move(parameter_description)),
          type(std::move(parameter_type))
    {
    }

    [[nodiscard]] const std::wstring& get_name() const override { return name; }
    [[nodiscard]] const std::wstring& get_description() const override { return description; }
    [[nodiscard]] const abstract_type& get_type() const override { return type; }

    std::wstring name;
    std::wstring description;
    T type;
};

/// The declaration of one tool.
template <name_string Name, class... Params>
class tool_def : public abstract_tool_def {
public:
    static constexpr auto name = Name;

    explicit tool_def(std::wstring tool_description, Params... declared)
        : description(std::move(tool_description)), parameters(std::move(declared)...)
    {
    }

    [[nodiscard]] std::string get_name() const override { return Name.str(); }
    [[nodiscard]] const std::wstring& get_description() const override { return description; }
    [[nodiscard]] unsigned get_parameter_count() const override { return sizeof...(Params); }

    [[nodiscard]] const abstract_parameter* get_parameter_at(unsigned index) const override
    {
        if constexpr (sizeof...(Params) == 0) {
            return nullptr;
        } else {
            if (index >= sizeof...(Params)) {
                return nullptr;
            }
            return std::apply(
                [index](const auto&... p) {
                    const abstract_parameter* all[] = {&p...};
                    return all[index];
                },
                parameters);
        }
    }

    std::wstring description;
    std::tuple<Params...> parameters;
};

/// A static declaration of a group of tools, in order.
template <class... Defs>
class tool_group_def {
public:
    static constexpr std::size_t size = sizeof...(Defs);

    explicit tool_group_def(Defs... declared) : defs(std::move(declared)...) {}

    template <std::size_t I>
    [[nodiscard]] const auto& get() const
    {
        return std::get<I>(defs);
    }

    std::tuple<Defs...> defs;
};

// Parsed values.

template <class... Members>
class object_value;

template <class T>
struct value_of;

template <>
struct value_of<string> {
    using type = std::wstring;
};

template <>
struct value_of<integer> {
    using type = std::int64_t;
};

template <class... Members>
struct value_of<object<Members...>> {
    using type = object_value<Members...>;
};

/// The type of a parsed value of declared type T.
template <class T>
using value = typename value_of<T>::type;

/// One parsed value per member of an object type, reached by member name.
template <class... Members>
class object_value {
public:
    template <name_string Name>
    [[nodiscard]] const auto& get() const
    {
        return std::get<index_of<Name>()>(fields);
    }

    template <name_string Name>
    [[nodiscard]] auto& get()
    {
        return std::get<index_of<Name>()>(fields);
    }

    std::tuple<value<typename Members::declared_type>...> fields;

private:
    template <name_string Name>
    static consteval std::size_t index_of()
    {
        constexpr bool matches[] = {(Members::name == Name)...};
        std::size_t index = 0;
        while (index < sizeof...(Members) && !matches[index]) {
            ++index;
        }
        return index;
    }
};

namespace detail {

/// Widens a narrow name or path byte by byte.
inline std::wstring widen(const std::string& text)
{
    std::wstring out;
    out.reserve(text.size());
    for (char c : text) {
        out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
    }
    return out;
}

/// The expected text alone for a parameter itself, else it names the field.
inline std::wstring type_error(const std::string& path, const std::wstring& expected)
{
    if (path.empty()) {
        return expected;
    }
    return L"invalid type of field " + widen(path) + L": " + expected;
}

} // namespace detail

/// Checks and converts a JSON value of declared type T; `path` is the dotted
/// name of the field being parsed, empty for a parameter itself.
template <class T>
struct def_value_parser;

template <>
struct def_value_parser<string> {
    static std::optional<std::wstring> parse(const json& j, std::wstring& error, const std::string& path)
    {
        if (!j.is_string()) {
            error = detail::type_error(path, L"expected string");
            return std::nullopt;
        }
        return from_utf8(j.get_ref<const std::string&>());
    }
};

template <>
struct def_value_parser<integer> {
    /// Signed and unsigned JSON integers; floating-point numbers (also 1.0) are refused.
    static std::optional<std::int64_t> parse(const json& j, std::wstring& error, const std::string& path)
    {
        if (!j.is_number_integer()) {
            error = detail::type_error(path, L"expected integer");
            return std::nullopt;
        }
        return j.get<std::int64_t>();
    }
};

template <class... Members>
struct def_value_parser<object<Members...>> {
    using value_type = object_value<Members...>;

    /// Members are parsed in declaration order; the first failure wins.
    static std::optional<value_type> parse(const json& j, std::wstring& error, const std::string& path)
    {
        if (!j.is_object()) {
            error = detail::type_error(path, L"expected object");
            return std::nullopt;
        }
        value_type result;
        if (!parse_fields(j, result, error, path, std::index_sequence_for<Members...>{})) {
            return std::nullopt;
        }
        return result;
    }

    template <std::size_t I>
    static bool parse_field(const json& j, value_type& out, std::wstring& error, const std::string& path)
    {
        using member_type = std::tuple_element_t<I, std::tuple<Members...>>;
        const std::string name = member_type::name.str();
        const std::string field_path = path.empty() ? name : path + "." + name;
        const auto it = j.find(name);
        if (it == j.end()) {
            error = L"missing field '" + detail::widen(field_path) + L"'";
            return false;
        }
        auto parsed = def_value_parser<typename member_type::declared_type>::parse(*it, error, field_path);
        if (!parsed) {
            return false;
        }
        std::get<I>(out.fields) = std::move(*parsed);
        return true;
    }

private:
    template <std::size_t... I>
    static bool parse_fields(const json& j, value_type& out, std::wstring& error, const std::string& path,
                             std::index_sequence<I...> /*indices*/)
    {
        return (parse_field<I>(j, out, error, path) && ...);
    }
};

/// Parses a JSON value of declared type T with an empty path.
template <class T>
std::optional<value<T>> parse_value(const json& j, std::wstring& error)
{
    return def_value_parser<T>::parse(j, error, std::string());
}

namespace detail {

/// Parses parameter I and, on success, the ones after it; false at the first failure.
template <std::size_t I, class... Params>
bool parse_def_parameters_impl(const json& arguments, const std::tuple<Params...>& parameters,
                               std::tuple<value<typename Params::declared_type>...>& values, std::wstring& error)
{
    if constexpr (I == sizeof...(Params)) {
        return true;
    } else {
        using parameter_type = std::tuple_element_t<I, std::tuple<Params...>>;
        const auto& declared = std::get<I>(parameters);
        const auto it = arguments.find(to_utf8(declared.name));
        if (it == arguments.end()) {
            error = L"missing parameter '" + declared.name + L"'";
            return false;
        }
        auto parsed = def_value_parser<typename parameter_type::declared_type>::parse(*it, error, std::string());
        if (!parsed) {
            return false;
        }
        std::get<I>(values) = std::move(*parsed);
        return parse_def_parameters_impl<I + 1>(arguments, parameters, values, error);
    }
}

} // namespace detail

/// Implements the tool interface for a derived tool holding `queue`, `function`
/// and `tool_definition`.
template <name_string Name, class Derived, class F, class... Params>
class tool_base : public abstract_tool {
public:
    [[nodiscard]] const abstract_tool_def& definition() const override { return self().tool_definition; }

    [[nodiscard]] std::wstring name() const override { return Name.wide(); }

    /// Runs the function at once (or answers the argument check's failure) and
    /// posts the delivery of the answer; a tool never reports a failed result.
    async::operation_handle execute(const json& arguments, const tool_callback& callback) override
    {
        std::wstring answer = run(arguments);
        return self().queue.post_action([callback, answer = std::move(answer)] {
            callback(async::async_result<std::wstring>::success(answer));
        });
    }

private:
    [[nodiscard]] const Derived& self() const { return static_cast<const Derived&>(*this); }
    [[nodiscard]] Derived& self() { return static_cast<Derived&>(*this); }

    std::wstring run(const json& arguments)
    {
        Derived& derived = self();
        if constexpr (sizeof...(Params) == 0) {
            return std::invoke(derived.function);
        } else {
            if (!arguments.is_object()) {
                return L"expected JSON object for parameters";
            }
            std::tuple<value<typename Params::declared_type>...> values;
            std::wstring error;
            if (!detail::parse_def_parameters_impl<0>(arguments, derived.tool_definition.parameters, values, error)) {
                return error;
            }
            return std::apply(derived.function, values);
        }
    }
};

/// A callable tool: the declaration, the function answering a call with the
/// converted values in parameter order, and the queue delivering the answer.
template <name_string Name, class F, class... Params>
class tool : public tool_base<Name, tool<Name, F, Params...>, F, Params...> {
public:
    tool(async::event_queue& event_queue, F tool_function, tool_def<Name, Params...> declaration)
        : queue(event_queue), function(std::move(tool_function)), tool_definition(std::move(declaration))
    {
    }

private:
    friend class tool_base<Name, tool<Name, F, Params...>, F, Params...>;

    async::event_queue& queue;
    F function;
    tool_def<Name, Params...> tool_definition;
};

/// A new tool from a declaration (copied) and a function.
template <name_string Name, class... Params, class F>
std::unique_ptr<abstract_tool> make_tool(async::event_queue& event_queue, const tool_def<Name, Params...>& declaration,
                                         F function)
{
    return std::make_unique<tool<Name, F, Params...>>(event_queue, std::move(function), declaration);
}

} // namespace penwise::ai::tools
