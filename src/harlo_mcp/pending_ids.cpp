/*
 * Implements PendingIds with two structures kept in step. A std::list holds each id with its mark,
 * in the order the ids were added. An unordered_multimap is keyed by pointers to the ids inside
 * those list nodes, and hashes and compares the JSON behind each pointer. Every removal path
 * updates both structures and then calls shrink_if_empty. Once the list is empty, that call drops
 * an oversized index and records that a burst was freed.
 */
#include "harlo_mcp/pending_ids.h"

#include <algorithm>

#include "platform/platform.h"
#include "platform/spare_memory.h"

namespace harlo_mcp {
namespace {

using harlo_platform::spare_memory::kKeptIndexSlots;

}  // namespace

PendingIds::Mark PendingIds::add(mcp_wire::Json id) {
  const Mark mark = next_mark_++;
  order_.push_back({std::move(id), mark});
  const auto node = std::prev(order_.end());
  // The key is the id stored inside the list node, not the argument, because a list node never
  // moves while it exists.
  index_.emplace(&node->id, node);
  peak_ = std::max(peak_, order_.size());
  return mark;
}

void PendingIds::remove(const mcp_wire::Json& id) {
  const auto [first, last] = index_.equal_range(&id);
  // equal_range matches by json_equal, so two unsigned 5s are both removed, while "5" and 5.0
  // stay.
  for (auto it = first; it != last; ++it) order_.erase(it->second);
  index_.erase(first, last);
  shrink_if_empty();
}

bool PendingIds::contains(const mcp_wire::Json& id) const { return index_.contains(&id); }

void PendingIds::remove_oldest() {
  if (order_.empty()) return;
  erase(order_.begin());
  shrink_if_empty();
}

void PendingIds::erase(std::list<Entry>::iterator node) {
  // Equal ids added earlier share this range, so only the entry that points at this very node is
  // erased. That keeps an equal id added before a mark alive through withdraw_from.
  const auto [first, last] = index_.equal_range(&node->id);
  for (auto it = first; it != last; ++it) {
    if (it->second == node) {
      index_.erase(it);
      break;
    }
  }
  order_.erase(node);
}

bool PendingIds::remove_one(const mcp_wire::Json& id) {
  const auto found = index_.find(&id);
  if (found == index_.end()) return false;
  order_.erase(found->second);
  index_.erase(found);
  shrink_if_empty();
  return true;
}

void PendingIds::withdraw_from(Mark mark) {
  // Marks grow in the order of the list: the ids to withdraw are its tail.
  while (!order_.empty() && order_.back().mark >= mark) erase(std::prev(order_.end()));
  shrink_if_empty();
}

std::vector<mcp_wire::Json> PendingIds::take_all() {
  std::vector<mcp_wire::Json> ids;
  ids.reserve(order_.size());
  for (Entry& entry : order_) ids.push_back(std::move(entry.id));
  clear();
  return ids;
}

void PendingIds::clear() {
  order_.clear();
  index_.clear();
  shrink_if_empty();
}

void PendingIds::shrink_if_empty() {
  if (!order_.empty()) return;
  if (index_.bucket_count() > kKeptIndexSlots) index_ = Index();
  // peak_ resets so the next burst is measured from zero. freed_a_burst_ stays set until
  // give_back_memory clears it.
  if (peak_ > kKeptIndexSlots) freed_a_burst_ = true;
  peak_ = 0;
}

void PendingIds::give_back_memory() {
  if (!freed_a_burst_) return;
  freed_a_burst_ = false;
  harlo_platform::release_free_memory();
}

}  // namespace harlo_mcp
