#pragma once
// Results that carry either a value or an error text, as the updater reports them.

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace updates {

// An error text, or nothing when the step succeeded.
using MaybeError = std::optional<std::string>;

// A value, or the error text that took its place.
template <class T>
class Outcome {
public:
    static Outcome success(T value) { return Outcome(std::in_place_index<0>, std::move(value)); }
    static Outcome failure(std::string error) { return Outcome(std::in_place_index<1>, std::move(error)); }

    bool ok() const { return data_.index() == 0; }
    T& value() { return std::get<0>(data_); }
    const T& value() const { return std::get<0>(data_); }
    const std::string& error() const { return std::get<1>(data_); }

private:
    template <size_t I, class V>
    Outcome(std::in_place_index_t<I> index, V&& v) : data_(index, std::forward<V>(v)) {}
    std::variant<T, std::string> data_;
};

}  // namespace updates
