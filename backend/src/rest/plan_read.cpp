// GET and HEAD of a table or view: one SELECT with the embeds, filters, order and limit
// of the request, capped at kMaxRows.
#include "rest/plan_sql.h"

namespace tessivo::rest::planning {

Expected<Plan, ApiError> plan_read(const Catalogue& cat, const Table& table, const PlanInput& in) {
  Node root = root_for_table(table);
  if (auto error = resolve_select(cat, root, in.query->select)) return *error;
  if (auto error = attach(root, *in.query)) return *error;
  Builder b;
  auto sql = select_rows(b, root, table.ident, in, true, in.prefer.count);
  if (!sql) return sql.error();
  Plan plan;
  plan.sql = std::move(*sql);
  plan.params = std::move(b.params);
  plan.read_only = true;
  return plan;
}

}  // namespace tessivo::rest::planning
