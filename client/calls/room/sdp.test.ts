import { describe, expect, test } from 'vitest';
import { withOpusParameters } from './sdp';

// An answer as Janus 1.1's AudioBridge writes it (shortened to the lines that matter).
const janusAnswer = [
  'v=0',
  'o=- 1 1 IN IP4 10.255.0.1',
  's=Janus AudioBridge',
  't=0 0',
  'm=audio 9 UDP/TLS/RTP/SAVPF 111',
  'c=IN IP4 10.255.0.1',
  'a=sendrecv',
  'a=mid:0',
  'a=rtpmap:111 opus/48000/2',
  'a=fmtp:111 maxplaybackrate=16000;sprop-maxcapturerate=16000',
  'a=extmap:1 urn:ietf:params:rtp-hdrext:ssrc-audio-level',
  '',
].join('\r\n');

describe('the sender parameters in an answer', () => {
  test.each([
    {
      name: 'added to the fmtp line Janus wrote, keeping its own',
      sdp: janusAnswer,
      fmtp: [
        'a=fmtp:111 maxplaybackrate=16000;sprop-maxcapturerate=16000;usedtx=1;useinbandfec=1;maxaveragebitrate=24000',
      ],
    },
    {
      name: 'replacing values already there',
      sdp: janusAnswer.replace('maxplaybackrate=16000;', 'usedtx=0;maxaveragebitrate=510000;'),
      fmtp: [
        'a=fmtp:111 sprop-maxcapturerate=16000;usedtx=1;useinbandfec=1;maxaveragebitrate=24000',
      ],
    },
    {
      name: 'on a new fmtp line after the rtpmap when there was none',
      sdp: janusAnswer.replace(
        'a=fmtp:111 maxplaybackrate=16000;sprop-maxcapturerate=16000\r\n',
        '',
      ),
      fmtp: ['a=fmtp:111 usedtx=1;useinbandfec=1;maxaveragebitrate=24000'],
    },
    {
      name: 'on every Opus payload, and on no other',
      sdp: janusAnswer
        .replace('SAVPF 111', 'SAVPF 111 109 0')
        .replace(
          'a=rtpmap:111 opus/48000/2',
          'a=rtpmap:111 opus/48000/2\r\na=rtpmap:109 OPUS/48000\r\na=rtpmap:0 PCMU/8000\r\na=fmtp:0 x=1',
        ),
      fmtp: [
        'a=fmtp:109 usedtx=1;useinbandfec=1;maxaveragebitrate=24000',
        'a=fmtp:0 x=1',
        'a=fmtp:111 maxplaybackrate=16000;sprop-maxcapturerate=16000;usedtx=1;useinbandfec=1;maxaveragebitrate=24000',
      ],
    },
  ])('$name', ({ sdp, fmtp }) => {
    const out = withOpusParameters(sdp);
    expect(out.split('\r\n').filter((l) => l.startsWith('a=fmtp:'))).toEqual(fmtp);
    // Nothing else moves, and the line endings stay CRLF.
    expect(out.split('\r\n').filter((l) => !l.startsWith('a=fmtp:'))).toEqual(
      sdp.split('\r\n').filter((l) => !l.startsWith('a=fmtp:')),
    );
    expect(out.endsWith('\r\n')).toBe(true);
  });

  test('an SDP without Opus is left as it is', () => {
    const pcmu = janusAnswer.replace('a=rtpmap:111 opus/48000/2', 'a=rtpmap:111 PCMU/8000');
    expect(withOpusParameters(pcmu)).toBe(pcmu);
  });
});
