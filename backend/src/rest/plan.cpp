/*
 * Sends a parsed request to the planner for its action. Function calls go straight to plan_call
 * without a table lookup. Reads and writes first resolve the target in the catalogue and fail with
 * no_table when the name is unknown there.
 */
#include "rest/plan.h"

#include "rest/plan_sql.h"

namespace tessivo::rest {

Expected<Plan, ApiError> plan(const Catalogue& catalogue, const PlanInput& in) {
  if (in.action == Action::call) return planning::plan_call(catalogue, in);
  const Table* table = catalogue.table(in.target);
  if (!table) return api_error(ErrorKind::no_table, {in.target});
  switch (in.action) {
    case Action::read:
      return planning::plan_read(catalogue, *table, in);
    case Action::insert:
      return planning::plan_insert(catalogue, *table, in);
    case Action::update:
      return planning::plan_update(catalogue, *table, in);
    case Action::remove:
      return planning::plan_delete(catalogue, *table, in);
    case Action::call:
      break;
  }
  return planning::plan_call(catalogue, in);
}

}  // namespace tessivo::rest
