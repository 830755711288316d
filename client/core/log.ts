// The program's one logger. A context is an area and an operation joined by a dot, in
// camel case ("deviceCache.write", "auth.signIn"); the failure goes as a second item so
// the console keeps its stack and fields. Nothing here is ever shown to the user.

export function logError(context: string, error: unknown): void {
  console.error(`[tessivo] ${context}`, error);
}
