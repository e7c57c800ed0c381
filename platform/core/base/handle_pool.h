// Objects behind integer handles. A handle carries its kind, slot and the
// slot's generation, so a stale handle or one of another kind never reaches
// an object: it simply fails to resolve.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace shadekit {

enum class HandleKind : int { Shader = 1, Model = 2, Light = 3, Screen = 4, Image = 5 };

// Layout of a handle (always non-negative):
//   bits 0-15 slot, bits 16-26 generation (never 0), bits 27-29 kind.
struct HandleBits {
  static constexpr int kSlotBits = 16;
  static constexpr int kGenerationBits = 11;
  static constexpr int kMaxSlots = 1 << kSlotBits;
  static constexpr std::uint32_t kGenerationMask = (1u << kGenerationBits) - 1;

  static int Make(HandleKind kind, int slot, std::uint32_t generation) {
    return static_cast<int>((static_cast<std::uint32_t>(kind) << (kSlotBits + kGenerationBits)) |
                            (generation << kSlotBits) | static_cast<std::uint32_t>(slot));
  }
};

inline const char* HandleKindName(HandleKind kind) {
  switch (kind) {
    case HandleKind::Shader: return "shader";
    case HandleKind::Model: return "model";
    case HandleKind::Light: return "light";
    case HandleKind::Screen: return "screen";
    case HandleKind::Image: return "image";
  }
  return "object";
}

// "handle 268500992 (model, slot 0, generation 1)" for a handle laid out as
// this library makes them, "handle 5" for any other number.
inline std::string DescribeHandle(int handle) {
  std::string text = "handle " + std::to_string(handle);
  if (handle < 0) return text;
  const auto bits = static_cast<std::uint32_t>(handle);
  const std::uint32_t kind = bits >> (HandleBits::kSlotBits + HandleBits::kGenerationBits);
  const std::uint32_t generation = (bits >> HandleBits::kSlotBits) & HandleBits::kGenerationMask;
  if (kind < 1 || kind > 5 || generation == 0) return text;
  return text + " (" + HandleKindName(static_cast<HandleKind>(kind)) + ", slot " +
         std::to_string(bits & (HandleBits::kMaxSlots - 1)) + ", generation " +
         std::to_string(generation) + ")";
}

template <typename Object>
class HandlePool {
 public:
  explicit HandlePool(HandleKind kind) : kind_(kind) {}

  // Stores an object; returns its handle, or -1 when every slot is taken
  // (or spent: a slot serves 2047 objects, so 65536 slots serve over 134
  // million in a process).
  int Add(Object object) {
    int slot;
    if (!freeSlots_.empty()) {
      // Oldest free slot first, so a slot's generations last longest.
      slot = freeSlots_.front();
      freeSlots_.pop_front();
    } else if (slots_.size() < HandleBits::kMaxSlots) {
      slot = static_cast<int>(slots_.size());
      slots_.emplace_back();
    } else {
      return -1;
    }
    Slot& entry = slots_[slot];
    entry.object.emplace(std::move(object));
    return HandleBits::Make(kind_, slot, entry.generation);
  }

  // The object a live handle names, or nullptr.
  Object* Find(int handle) {
    Slot* entry = Resolve(handle);
    return entry ? &*entry->object : nullptr;
  }
  const Object* Find(int handle) const { return const_cast<HandlePool*>(this)->Find(handle); }

  // Destroys the object; false for a handle that names none.
  bool Remove(int handle) {
    Slot* entry = Resolve(handle);
    if (!entry) return false;
    Release(static_cast<int>(entry - slots_.data()));
    return true;
  }

  // Destroys every object; every handle given out so far goes stale.
  void Clear() {
    for (std::size_t slot = 0; slot < slots_.size(); ++slot) {
      if (slots_[slot].object) Release(static_cast<int>(slot));
    }
  }

  // A handle of this pool's kind for a slot it has given out, naming no live
  // object: released (or every object cleared) since it was made.
  bool WasReleased(int handle) const {
    if (handle < 0) return false;
    const auto bits = static_cast<std::uint32_t>(handle);
    const auto slot = static_cast<std::size_t>(bits & (HandleBits::kMaxSlots - 1));
    const std::uint32_t generation = (bits >> HandleBits::kSlotBits) & HandleBits::kGenerationMask;
    const auto kind = bits >> (HandleBits::kSlotBits + HandleBits::kGenerationBits);
    if (kind != static_cast<std::uint32_t>(kind_) || generation == 0 || slot >= slots_.size())
      return false;
    return !slots_[slot].object || slots_[slot].generation != generation;
  }

  int LiveCount() const {
    return static_cast<int>(slots_.size() - freeSlots_.size()) - spentSlots_;
  }

  // Visits live objects in slot order.
  template <typename Visit>
  void ForEach(Visit visit) {
    for (std::size_t slot = 0; slot < slots_.size(); ++slot) {
      if (slots_[slot].object) {
        visit(HandleBits::Make(kind_, static_cast<int>(slot), slots_[slot].generation),
              *slots_[slot].object);
      }
    }
  }

 private:
  struct Slot {
    std::optional<Object> object;
    std::uint32_t generation = 1;  // 0 once spent
  };

  // A new generation makes every copy of the old handle stale. A slot whose
  // generations are all used is never used again: wrapping round to the
  // first would let a handle released long ago name a new object.
  void Release(int slot) {
    Slot& entry = slots_[static_cast<std::size_t>(slot)];
    entry.object.reset();
    if (entry.generation == HandleBits::kGenerationMask) {
      entry.generation = 0;
      ++spentSlots_;
    } else {
      ++entry.generation;
      freeSlots_.push_back(slot);
    }
  }

  Slot* Resolve(int handle) {
    if (handle < 0) return nullptr;
    const auto bits = static_cast<std::uint32_t>(handle);
    const int slot = static_cast<int>(bits & (HandleBits::kMaxSlots - 1));
    const std::uint32_t generation = (bits >> HandleBits::kSlotBits) & HandleBits::kGenerationMask;
    const auto kind =
        static_cast<int>(bits >> (HandleBits::kSlotBits + HandleBits::kGenerationBits));
    if (kind != static_cast<int>(kind_) || slot >= static_cast<int>(slots_.size())) return nullptr;
    Slot& entry = slots_[slot];
    if (!entry.object || entry.generation != generation) return nullptr;
    return &entry;
  }

  HandleKind kind_;
  std::vector<Slot> slots_;
  std::deque<int> freeSlots_;
  int spentSlots_ = 0;
};

}  // namespace shadekit
