// The background-removal worker, started by the remover as a module worker from the
// client's own assets.

import { serveRequests } from './segmenter';

serveRequests();
