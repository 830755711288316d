// Decoding a picked picture to something a canvas can draw, upright: the orientation a
// camera wrote into the file is applied, so a portrait photo comes out as a portrait.

export const DECODE_FAILED = 'The image could not be decoded.';

/** A decoded picture; `release()` frees its pixels at once (and may be called twice). */
export interface DecodedPicture {
  readonly source: CanvasImageSource;
  readonly width: number;
  readonly height: number;
  release(): void;
}

/**
 * Decodes `blob` with the browser's bitmap decoder, or through a picture element where
 * that decoder is missing or cannot take the input. Throws "The image could not be
 * decoded." when neither gives a picture.
 *
 * A refusal from the bitmap decoder because the data is broken is final: a picture
 * element would draw a cut-off JPEG with its missing part grey and report success, and
 * that picture would then be sent.
 */
export async function decodePicture(blob: Blob): Promise<DecodedPicture> {
  if (typeof createImageBitmap === 'function') {
    try {
      // Without options the file's own orientation is applied, in older engines (where the
      // default is called "none") and newer ones ("from-image") alike.
      const bitmap = await createImageBitmap(blob);
      return {
        source: bitmap,
        width: bitmap.width,
        height: bitmap.height,
        release: () => bitmap.close(),
      };
    } catch (error) {
      if (isBrokenData(error)) throw new Error(DECODE_FAILED, { cause: error });
    }
  }
  return decodeWithElement(blob);
}

/** The decoder's own word for data it cannot read. */
function isBrokenData(error: unknown): boolean {
  return (
    error instanceof DOMException &&
    (error.name === 'InvalidStateError' || error.name === 'EncodingError')
  );
}

async function decodeWithElement(blob: Blob): Promise<DecodedPicture> {
  const url = URL.createObjectURL(blob);
  const image = new Image();
  try {
    image.src = url;
    await image.decode();
  } catch (error) {
    throw new Error(DECODE_FAILED, { cause: error });
  } finally {
    // The element keeps its decoded picture; the address is needed no longer.
    URL.revokeObjectURL(url);
  }
  return {
    source: image,
    width: image.naturalWidth,
    height: image.naturalHeight,
    release: () => image.removeAttribute('src'),
  };
}
