#pragma once

#include <QString>
#include <map>

namespace ph {

// A control array: controls of one name addressed by index, with gaps.
// Addressing an index the array lacks yields nothing, and writing to it
// changes nothing and stops nothing else.
template <typename T>
class ControlArray {
public:
    void add(int index, T* control) { items_[index] = control; }
    T* operator()(int index) const {
        const auto it = items_.find(index);
        return it == items_.end() ? nullptr : it->second;
    }
    bool has(int index) const { return items_.count(index) != 0; }
    const std::map<int, T*>& items() const { return items_; }

private:
    std::map<int, T*> items_;
};

}  // namespace ph
