/* global console */
// One figure of a benchmark as a line that bench/board picks up, beside the benchmark's own
// prose. The line is "@board " and a JSON object:
//
//   figure          what is measured, short ("parse, ours", "send_message, 2 clients")
//   value, unit     this project's value
//   better          "higher" or "lower": which way is better, so the board can give a ratio
//   reference       what it is compared with, measured in the same run ("markdown-it"), or
//                   absent when nothing comparable runs here
//   referenceValue  the reference's value, in the same unit
//
// The board's ratio is how many times better ours is (above 1: ours is better).

/**
 * @param {{ figure: string, value: number, unit: string, better: 'higher' | 'lower',
 *           reference?: string, referenceValue?: number }} f
 */
export function boardFigure(f) {
  if (!Number.isFinite(f.value)) return;
  const line = { figure: f.figure, value: f.value, unit: f.unit, better: f.better };
  if (f.reference !== undefined && Number.isFinite(f.referenceValue)) {
    line.reference = f.reference;
    line.referenceValue = f.referenceValue;
  }
  console.log(`@board ${JSON.stringify(line)}`);
}
