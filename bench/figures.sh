# Sourced by the shell benchmarks: one figure as the line bench/board picks up
# (bench/figures.mjs describes it).
#
#   board_figure <figure> <value> <unit> <higher|lower> [<reference> <reference value>]
board_figure() {
  node --input-type=module -e '
    const { boardFigure } = await import(process.env.FIGURES_MODULE);
    const [figure, value, unit, better, reference, referenceValue] = process.argv.slice(1);
    boardFigure({ figure, value: Number(value), unit, better, reference,
                  referenceValue: reference === undefined ? undefined : Number(referenceValue) });
  ' "$@"
}
FIGURES_MODULE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/figures.mjs"
export FIGURES_MODULE
