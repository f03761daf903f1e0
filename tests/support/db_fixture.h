#pragma once

// Tests run against a real server: KIVORA_TEST_MONGODB_URI, or the local one. Each test process
// works in a database of its own, emptied before every test and dropped when the process ends.

#include "utils/db.h"
#include "utils/report.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace kivora::testing {

// What the core would have shown on a window.
struct Shown
{
    std::vector<std::string> errors;
    std::vector<std::pair<std::string, std::string>> informations; // title, text
};

// Installs sinks that record into a shared, locked Shown, and hands out copies of it.
void RecordReports();
Shown TakeShown(); // returns and clears

std::string TestDatabaseUri();
// Connects this process (once) to its own database; false when no server answers.
bool ConnectTestDatabase();
// Drops every collection of the test database and puts the indexes back.
void EmptyTestDatabase();

class DbTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;
};

// Reads one stored document raw, for checking keys and types.
BsonPtr RawDocument(std::string_view collection, const ObjectId& id);

} // namespace kivora::testing
