npx tsc --noEmit -p tsconfig.json
npx eslint --max-warnings 0 .
npx vitest run --passWithNoTests
