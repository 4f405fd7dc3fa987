// The ids of requests that one side has sent over a link and the other side
// has not answered yet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <unordered_map>
#include <vector>

#include "mcp_wire/json.h"

namespace harlo_mcp {

// Keeps ids in the order they were added and finds an id without a scan,
// so that many requests in flight cost constant time each. Ids are matched
// by json_equal. The room a burst of ids took (more than
// spare_memory::kKeptIndexSlots at once) is given back once the set is
// empty again: its index at once, the heap's free blocks with
// give_back_memory().
class PendingIds {
 public:
  PendingIds() = default;
  PendingIds(PendingIds&&) = default;
  PendingIds& operator=(PendingIds&&) = default;

  // Where an id stands in the order: withdraw_from() takes back the ids
  // added from there on.
  using Mark = uint64_t;

  Mark add(mcp_wire::Json id);

  // Removes every id equal to `id`; an unknown id is ignored.
  void remove(const mcp_wire::Json& id);

  // Removes one id equal to `id`. False when there is none.
  bool remove_one(const mcp_wire::Json& id);

  // Whether an id equal to `id` is in the set.
  bool contains(const mcp_wire::Json& id) const;

  // Removes the id added first, if any.
  void remove_oldest();

  // Removes the ids added at `mark` and after it that are still there.
  void withdraw_from(Mark mark);

  // Empties the set, returning its ids in the order they were added.
  std::vector<mcp_wire::Json> take_all();
  // Empties the set.
  void clear();

  size_t size() const { return order_.size(); }

  // The slots of the index, whose room an emptied set gives back; for
  // tests and benchmarks.
  size_t index_slots() const { return index_.bucket_count(); }

  // Whether the set, empty now, held a burst of ids since the last
  // give_back_memory(): their blocks are free, but the allocator may keep
  // them for reuse rather than give them back to the system.
  bool holds_spare_memory() const { return freed_a_burst_; }
  // Has the allocator give its free memory back (walking the heap: for an
  // idle moment, not for every request).
  void give_back_memory();

 private:
  struct Entry {
    mcp_wire::Json id;
    Mark mark;
  };
  struct Hash {
    size_t operator()(const mcp_wire::Json* id) const { return mcp_wire::json_hash(*id); }
  };
  struct Equal {
    bool operator()(const mcp_wire::Json* a, const mcp_wire::Json* b) const {
      return mcp_wire::json_equal(*a, *b);
    }
  };
  // Keyed by the id inside its list node, which never moves.
  using Index =
      std::unordered_multimap<const mcp_wire::Json*, std::list<Entry>::iterator, Hash, Equal>;

  // Takes `node` out of the list and the index.
  void erase(std::list<Entry>::iterator node);
  // Once the set is empty, gives back an index grown large by a burst.
  void shrink_if_empty();

  std::list<Entry> order_;
  Index index_;
  Mark next_mark_ = 0;
  size_t peak_ = 0;  // the most ids held since the set was last empty
  bool freed_a_burst_ = false;
};

}  // namespace harlo_mcp
