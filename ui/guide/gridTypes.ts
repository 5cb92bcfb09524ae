// What the grid takes from the row virtualiser: a row's channel index, top and height.
export interface GridVirtualRow {
  index: number;
  start: number;
  size: number;
}
