// The page the client benchmark drives: the end-to-end tests' live page (directory,
// sidebar, change feed, conversation channels, catch-up, built as the chat screen wires
// them), signed in with an access token the benchmark minted, as its users have no
// password the page could type.

import '../../tests/e2e/pages/live';
import { backendClient } from '../../client/backend/client';

declare global {
  interface Window {
    benchSignIn?: (accessToken: string) => Promise<string | null>;
  }
}

window.benchSignIn = async (accessToken) => {
  // The refresh token is never used: the access token outlives the run.
  const { error } = await backendClient().auth.setSession({
    access_token: accessToken,
    refresh_token: 'unused',
  });
  return error ? error.message : null;
};
