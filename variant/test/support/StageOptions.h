// Every registered stage's option rows, as the stage builds them for help:
// tests walk files and numbers by the kinds the rows declare.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/OptionSet.h"

// Stage name -> its rows (the first row of each name), hidden stages and
// test-only stages included. Built once per process; the stages' help text
// goes nowhere.
const std::map<std::string, std::vector<RecordedOption>>& stageOptionRows();

// Builds stage name for a run with args (the stage's own arguments, after
// its name) and returns the message of what it threw, "" when it built.
std::string stageBuildError(const std::string& name, const std::vector<std::string>& args);
