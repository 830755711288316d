import { expect, test } from 'vitest';
import {
  asObject,
  asRecord,
  isCount,
  isFiniteNumber,
  isNonEmptyString,
  isStringOrNull,
  isStringOrNullOrMissing,
} from './guards';

// What each guard accepts, side by side: the columns are the values a field may hold.
const values: [string, unknown][] = [
  ['missing', undefined],
  ['null', null],
  ['""', ''],
  ['"a"', 'a'],
  ['0', 0],
  ['1.5', 1.5],
  ['3', 3],
  ['-1', -1],
  ['NaN', Number.NaN],
  ['Infinity', Number.POSITIVE_INFINITY],
  ['[]', []],
  ['{}', {}],
];

test.each<[string, (value: unknown) => boolean, string[]]>([
  ['isStringOrNull', isStringOrNull, ['null', '""', '"a"']],
  ['isStringOrNullOrMissing', isStringOrNullOrMissing, ['missing', 'null', '""', '"a"']],
  ['isNonEmptyString', isNonEmptyString, ['"a"']],
  ['isFiniteNumber', isFiniteNumber, ['0', '1.5', '3', '-1']],
  ['isCount', isCount, ['0', '3']],
  ['asRecord', (v) => asRecord(v) !== null, ['{}']],
  ['asObject', (v) => asObject(v) !== null, ['[]', '{}']],
])('%s', (_name, guard, accepted) => {
  expect(values.filter(([, value]) => guard(value)).map(([label]) => label)).toEqual(accepted);
});
