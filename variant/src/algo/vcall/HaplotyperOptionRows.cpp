/*
 * Joins option blocks in argument order into one table and closes it with a null row.
 */
#include "algo/vcall/HaplotyperOptionRows.h"

std::vector<OptionSpec> spliceOptionRows(std::initializer_list<std::span<const OptionSpec>> blocks)
{
    std::vector<OptionSpec> rows;
    for (std::span<const OptionSpec> block : blocks)
        rows.insert(rows.end(), block.begin(), block.end());
    rows.push_back({nullptr, 0, 0, nullptr});
    return rows;
}
