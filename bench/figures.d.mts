// The type of bench/figures.mjs for the benchmarks written in TypeScript.
export interface BoardFigure {
  figure: string;
  value: number;
  unit: string;
  better: 'higher' | 'lower';
  reference?: string;
  referenceValue?: number;
}
export declare function boardFigure(f: BoardFigure): void;
