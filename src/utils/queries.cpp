/*
 * Lets the server do the grouping and decodes the rows it returns into sums per member or counts
 * per group value. Both member totals put their own $match first, share the $group stage appended
 * after it, and collect the rows through ReadSums. Failures travel back as results; TotalByMember
 * alone turns one into a message on a window.
 */
#include "utils/queries.h"

#include <optional>

namespace kivora {
namespace {

// Appends to `rows`, so callers pass an empty vector. A row that cannot be decoded is handed back
// as an error, not skipped.
Status ReadSums(std::string_view collection, const bson_t* pipeline, std::vector<SumResult>& rows)
{
    return AggregateEach(collection, pipeline, nullptr, [&](const bson_t* doc) -> Status {
        auto row = FromBson<SumResult>(doc);
        if (!row)
            return std::unexpected(row.error());
        rows.push_back(*row);
        return Ok();
    });
}

// `index` is the stage's key in the pipeline, which BSON keys "0", "1" and so on, so it must
// continue the stages already appended. Amounts 100 and 250 of one member come back as one row
// with total 350. Each nested document has to be ended before its parent is, innermost first.
void AppendGroupByMember(bson_t* pipeline, const char* index)
{
    bson_t stage, group, total;
    bson_append_document_begin(pipeline, index, -1, &stage);
    bson_append_document_begin(&stage, "$group", -1, &group);
    bson_append_utf8(&group, "_id", -1, "$member_id", -1);
    bson_append_document_begin(&group, "total", -1, &total);
    bson_append_utf8(&total, "$sum", -1, "$amount", -1);
    bson_append_document_end(&group, &total);
    bson_append_document_end(&stage, &group);
    bson_append_document_end(pipeline, &stage);
}

} // namespace

Result<SumResult> TryTotalByMember(std::string_view collection, const ObjectId& memberId)
{
    const bson_oid_t oid = ToOid(memberId);
    BsonPtr pipeline = NewBson();
    bson_t stage, match;
    bson_append_document_begin(pipeline.get(), "0", -1, &stage);
    bson_append_document_begin(&stage, "$match", -1, &match);
    bson_append_oid(&match, "member_id", -1, &oid);
    bson_append_document_end(&stage, &match);
    bson_append_document_end(pipeline.get(), &stage);
    AppendGroupByMember(pipeline.get(), "1");

    std::vector<SumResult> rows;
    if (auto status = ReadSums(collection, pipeline.get(), rows); !status)
        return std::unexpected(status.error());
    // $group yields no row when nothing matched, so no rows means no documents, not a failure.
    if (rows.empty())
        return SumResult{};
    return rows.front();
}

// An empty optional means the read failed and the error has been shown; a member without documents
// still gets a total of 0.
std::optional<SumResult> TotalByMember(std::string_view collection, const ObjectId& memberId, Window window)
{
    auto total = TryTotalByMember(collection, memberId);
    if (!total) {
        ShowError(window, total.error().message);
        return std::nullopt;
    }
    return *total;
}

Result<std::map<ObjectId, double>> TotalsByMembers(std::string_view collection, std::span<const ObjectId> memberIds)
{
    std::map<ObjectId, double> totals;
    if (memberIds.empty())
        return totals;
    BsonPtr pipeline = NewBson();
    bson_t stage, match, field, in;
    bson_append_document_begin(pipeline.get(), "0", -1, &stage);
    bson_append_document_begin(&stage, "$match", -1, &match);
    bson_append_document_begin(&match, "member_id", -1, &field);
    bson_append_array_begin(&field, "$in", -1, &in);
    char indexKey[16];
    for (std::size_t i = 0; i < memberIds.size(); ++i) {
        const char* k;
        // `k` may point into `indexKey`, which the next pass overwrites, so it is used at once.
        // Sixteen bytes hold the ten digits of the largest 32-bit index and its terminator.
        bson_uint32_to_string(static_cast<std::uint32_t>(i), &k, indexKey, sizeof indexKey);
        const bson_oid_t oid = ToOid(memberIds[i]);
        bson_append_oid(&in, k, -1, &oid);
    }
    bson_append_array_end(&field, &in);
    bson_append_document_end(&match, &field);
    bson_append_document_end(&stage, &match);
    bson_append_document_end(pipeline.get(), &stage);
    AppendGroupByMember(pipeline.get(), "1");

    std::vector<SumResult> rows;
    if (auto status = ReadSums(collection, pipeline.get(), rows); !status)
        return std::unexpected(status.error());
    // The server returns one row per distinct member, so an id repeated in `memberIds` still gives
    // one entry with its sum counted once.
    for (const SumResult& row : rows)
        totals[row.ID] = row.Total;
    return totals;
}

Result<std::map<std::string, std::int64_t>> GroupCounts(std::string_view collection, const char* groupKey,
                                                        std::chrono::milliseconds timeout)
{
    // `groupKey` needs its leading "$": without it the server takes the text as a constant and
    // puts all documents into one group.
    BsonPtr pipeline(BCON_NEW("0", "{", "$group", "{", "_id", BCON_UTF8(groupKey), "count", "{", "$sum", BCON_INT32(1),
                              "}", "}", "}"));
    BsonPtr options(BCON_NEW("maxTimeMS", BCON_INT64(timeout.count())));
    // maxTimeMS only asks the server; a server that never answers is given up on by the client too.
    std::optional<ShortCalls> bounded;
    // A timeout of 5000 ms still creates the guard, 5001 ms does not. The optional keeps it alive
    // beyond this branch, until the function returns, so that it covers the aggregation below.
    if (timeout <= std::chrono::seconds(5))
        bounded.emplace();
    std::map<std::string, std::int64_t> counts;
    auto status = AggregateEach(collection, pipeline.get(), options.get(), [&](const bson_t* doc) -> Status {
        auto row = FromBson<GroupCount>(doc);
        if (!row)
            return std::unexpected(row.error());
        counts[row->Status] = row->Count;
        return Ok();
    });
    if (!status)
        return std::unexpected(status.error());
    return counts;
}

} // namespace kivora
