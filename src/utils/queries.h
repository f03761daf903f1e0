#pragma once

// Reads that go beyond one collection's family: totals per member and counts per group.

#include "utils/collection.h"

#include <chrono>
#include <map>
#include <optional>
#include <span>

namespace kivora {

// The sum of "amount" of one member's documents in `collection`; a member without any gets
// a zero-id result with total 0.
Result<SumResult> TryTotalByMember(std::string_view collection, const ObjectId& memberId);
std::optional<SumResult> TotalByMember(std::string_view collection, const ObjectId& memberId, Window window);

// The same for many members in one aggregation; members without documents are absent.
Result<std::map<ObjectId, double>> TotalsByMembers(std::string_view collection, std::span<const ObjectId> memberIds);

// Number of documents per value of `groupKey` ("$status"), bounded by `timeout`.
Result<std::map<std::string, std::int64_t>> GroupCounts(std::string_view collection, const char* groupKey,
                                                        std::chrono::milliseconds timeout);

template <class R> std::vector<R> FindWhere(Window window, const char* key, std::string_view value)
{
    BsonPtr filter = NewBson();
    bson_append_utf8(filter.get(), key, -1, value.data(), static_cast<int>(value.size()));
    return store::OrShow(store::TryFind<R>(filter.get()), window);
}

} // namespace kivora
