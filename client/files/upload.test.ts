// What a failed upload means. The exchange itself runs against the real backend in
// tests/e2e/upload.spec.ts.

import { DetailedError, type HttpRequest, type HttpResponse } from 'tus-js-client';
import { expect, test } from 'vitest';
import { failedStatus, isPassingTrouble, outcomeOfStatus, REFUSED_TEXTS } from './upload';

test.each<[number | undefined, string, ReturnType<typeof outcomeOfStatus>]>([
  // The creation refused because the object exists: this one, finished earlier.
  [409, 'POST', { kind: 'done' }],
  // A piece at an offset the server has moved past (a piece cut off, or sent again by
  // the browser): not done at all; the next attempt asks where the server is.
  [409, 'PATCH', { kind: 'retry' }],
  [409, 'HEAD', { kind: 'retry' }],
  [undefined, 'PATCH', { kind: 'retry' }],
  [401, 'PATCH', { kind: 'retry' }],
  [408, 'PATCH', { kind: 'retry' }],
  [429, 'POST', { kind: 'retry' }],
  [500, 'PATCH', { kind: 'retry' }],
  [503, 'POST', { kind: 'retry' }],
  [504, 'HEAD', { kind: 'retry' }],
  // Locked: the piece cut off a moment ago still holds the upload on the server.
  [423, 'HEAD', { kind: 'retry' }],
  [403, 'POST', { kind: 'refused', reason: REFUSED_TEXTS.forbidden }],
  [413, 'POST', { kind: 'refused', reason: REFUSED_TEXTS.tooLarge }],
  [400, 'PATCH', { kind: 'refused', reason: 'The server refused the file.' }],
  [404, 'PATCH', { kind: 'refused', reason: 'The server refused the file.' }],
  // A 2xx without the headers the exchange needs.
  [201, 'POST', { kind: 'refused', reason: 'The server refused the file.' }],
])('status %s to %s ends as %j', (status, method, want) => {
  expect(outcomeOfStatus(status, method)).toEqual(want);
  expect(isPassingTrouble(status, method)).toBe(want.kind === 'retry');
});

test('the refusal texts', () => {
  expect(REFUSED_TEXTS).toEqual({
    forbidden: "You can't share files in this conversation right now.",
    tooLarge: 'The file is larger than 25 MB.',
    other: 'The server refused the file.',
  });
});

// The library's own error, as it reports a failed request; its typings leave out the
// constructor's request and response arguments.
function requestFailure(status: number | null): DetailedError {
  const request = { getHeader: () => undefined, getMethod: () => 'PATCH', getURL: () => 'u' };
  const response = status === null ? null : { getStatus: () => status, getBody: () => '' };
  const failure = new DetailedError('tus: failed');
  failure.originalRequest = request as unknown as HttpRequest;
  failure.originalResponse = response as unknown as HttpResponse | null;
  return failure;
}

test.each<[string, unknown, number | undefined]>([
  ['an answer', requestFailure(503), 503],
  ['no answer', requestFailure(null), undefined],
  ['status 0 (the request never got through)', requestFailure(0), undefined],
  ['not from a request', new Error('the file could not be read'), undefined],
])('the status of a failure with %s', (_name, failure, want) =>
  expect(failedStatus(failure)).toBe(want),
);
