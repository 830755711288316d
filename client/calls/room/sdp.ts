// Changes to the session descriptions that the browser and Janus exchange, for speech on a
// slow, lossy link.

/** The most a microphone sends, in bits per second: speech, not music. */
export const SPEECH_MAX_BITRATE = 24000;

/**
 * The Opus parameters our sender must use, set in Janus's answer before it is applied: the
 * answer's `fmtp` line is what the remote side asks our encoder for, and Janus's answer asks
 * for none of these.
 * - `usedtx=1`: discontinuous transmission. In silence the encoder sends a comfort-noise
 *   frame every 400 ms instead of 50 packets a second; on a call most people are silent most
 *   of the time, so this is most of the uplink saved.
 * - `useinbandfec=1`: Opus in-band forward error correction. Each packet can carry a coarse
 *   copy of the one before, and the encoder spends bits on it only when the receiver reports
 *   loss. We use it instead of redundant audio (RED): AudioBridge decodes every participant's
 *   Opus itself to mix the room, and it neither negotiates nor understands RED, while it does
 *   recover a lost packet from the next one's FEC data. RED would also double every packet,
 *   loss or not, which a 128 kbit/s satellite link shared by a crew cannot spare.
 * - `maxaveragebitrate`: the speech cap.
 */
export const SENDER_OPUS_PARAMETERS: Readonly<Record<string, string>> = {
  usedtx: '1',
  useinbandfec: '1',
  maxaveragebitrate: String(SPEECH_MAX_BITRATE),
};

/** The payload types of Opus in an SDP text. */
function opusPayloadTypes(lines: readonly string[]): Set<string> {
  const types = new Set<string>();
  for (const line of lines) {
    const m = /^a=rtpmap:(\d+) opus\/48000(\/\d+)?$/i.exec(line);
    if (m) types.add(m[1]!);
  }
  return types;
}

/**
 * The SDP with `parameters` set on every Opus `fmtp` line (a value already there is
 * replaced, others are kept in their order); an Opus payload without an `fmtp` line gets
 * one after its `rtpmap`. Line endings stay as they were.
 */
export function withOpusParameters(
  sdp: string,
  parameters: Readonly<Record<string, string>> = SENDER_OPUS_PARAMETERS,
): string {
  const eol = sdp.includes('\r\n') ? '\r\n' : '\n';
  const lines = sdp.split(/\r?\n/);
  const opus = opusPayloadTypes(lines);
  if (opus.size === 0) return sdp;
  const withFmtp = new Set<string>();
  const out: string[] = [];
  for (const line of lines) {
    const fmtp = /^a=fmtp:(\d+) (.*)$/.exec(line);
    if (fmtp && opus.has(fmtp[1]!)) {
      withFmtp.add(fmtp[1]!);
      out.push(`a=fmtp:${fmtp[1]} ${mergeParameters(fmtp[2]!, parameters)}`);
      continue;
    }
    out.push(line);
  }
  for (const pt of opus) {
    if (withFmtp.has(pt)) continue;
    const at = out.findIndex((line) => line.startsWith(`a=rtpmap:${pt} `));
    out.splice(at + 1, 0, `a=fmtp:${pt} ${mergeParameters('', parameters)}`);
  }
  return out.join(eol);
}

function mergeParameters(existing: string, parameters: Readonly<Record<string, string>>): string {
  const pairs: [string, string][] = [];
  for (const part of existing.split(';')) {
    const trimmed = part.trim();
    if (trimmed === '') continue;
    const eq = trimmed.indexOf('=');
    const key = eq < 0 ? trimmed : trimmed.slice(0, eq);
    const value = eq < 0 ? '' : trimmed.slice(eq + 1);
    if (!Object.hasOwn(parameters, key.toLowerCase())) pairs.push([key, value]);
  }
  for (const [key, value] of Object.entries(parameters)) pairs.push([key, value]);
  return pairs.map(([key, value]) => (value === '' ? key : `${key}=${value}`)).join(';');
}
