#pragma once

// A database as the server holds it, for comparing two of them exactly: per collection its raw
// documents in _id order and its indexes (name, key, uniqueness).

#include <map>
#include <set>
#include <string>
#include <vector>

namespace kivora::testing {

struct Snapshot
{
    std::map<std::string, std::vector<std::string>> documents;
    std::map<std::string, std::set<std::string>> indexes;
    bool operator==(const Snapshot&) const = default;
};

// Read through the connected client pool.
Snapshot Take(const std::string& database);
void DropDatabase(const std::string& database);

} // namespace kivora::testing
