# Row-level policies and database functions on a real PostgreSQL: the migrations applied to a
# fresh database of the test cluster, then the tests act as different users against it.
pg_start test "$TESSIVO_TEST_PG_PORT"
at_exit "pg_stop test"
sql_test_db=tessivo_policies
PGOPTIONS="-c client_min_messages=warning" psql -h 127.0.0.1 -p "$PG_PORT" -U postgres -d postgres -q \
  -c "drop database if exists $sql_test_db with (force)" -c "create database $sql_test_db" >/dev/null
TESSIVO_SQL_TEST_DATABASE_URL="postgresql://postgres:${PG_PASSWORD}@127.0.0.1:${PG_PORT}/$sql_test_db"
export TESSIVO_SQL_TEST_DATABASE_URL
for migration in backend/sql/*.sql; do
  PGOPTIONS="-c client_min_messages=warning" psql "$TESSIVO_SQL_TEST_DATABASE_URL" -q -v ON_ERROR_STOP=1 --single-transaction -f "$migration" >/dev/null
done
npx vitest run --config backend/tests/sql/vitest.config.ts
