// The two build-time settings, baked in by vite.config.ts from the environment file.
interface ImportMetaEnv {
  readonly SUPABASE_URL?: string;
  readonly SUPABASE_PUBLISHABLE_KEY?: string;
}
