// The image pipeline: decoding, sizes and boxes, the encoder, the cut-out's mask
// operations, and the preparation of profile pictures and pictures for sending.

export { decodePicture, DECODE_FAILED, type DecodedPicture } from './decode';
export {
  encodePicture,
  ENCODE_TEXT,
  JPEG,
  PNG,
  WEBP,
  type Cutout,
  type EncodeOptions,
  type EncodedPicture,
} from './encode';
export {
  centreSquare,
  cropToPixels,
  fitBox,
  fitWidth,
  pictureExtension,
  type NormalisedBox,
  type PixelBox,
  type Size,
} from './geometry';
export {
  applyMask,
  checkMask,
  resampleMask,
  shrinkEdges,
  softenEdges,
  SHRINK_MAX,
  SOFTNESS_MAX,
  type EdgeSettings,
  type Mask,
} from './mask';
export {
  AVATAR_INPUT_TYPES,
  AVATAR_TEXT,
  checkAvatarPicture,
  prepareAvatar,
  preparePicture,
  type PreparedPicture,
} from './prepare';
