// A list that renders only the rows in view (plus a few), so that a bin or
// a recents list of thousands of entries scrolls as lightly as ten.

import { type ReactNode, useState } from "react";

export interface VirtualListProps<T> {
  items: readonly T[];
  rowHeight: number;
  height: number;
  render: (item: T, index: number) => ReactNode;
  keyOf: (item: T) => string;
  className?: string;
  label?: string;
}

const OVERSCAN = 6;

/** The index range [first, end) of rows to render for a scroll position. */
export function windowRange(count: number, rowHeight: number, height: number, scrollTop: number): [number, number] {
  const first = Math.max(0, Math.floor(scrollTop / rowHeight) - OVERSCAN);
  const end = Math.min(count, Math.ceil((scrollTop + height) / rowHeight) + OVERSCAN);
  return [first, Math.max(first, end)];
}

export function VirtualList<T>({ items, rowHeight, height, render, keyOf, className, label }: VirtualListProps<T>) {
  const [scrollTop, setScrollTop] = useState(0);
  const [first, end] = windowRange(items.length, rowHeight, height, scrollTop);
  const rows: ReactNode[] = [];
  for (let i = first; i < end; i++) {
    const item = items[i]!;
    rows.push(
      <div key={keyOf(item)} role="listitem" style={{ position: "absolute", top: i * rowHeight, left: 0, right: 0, height: rowHeight }}>
        {render(item, i)}
      </div>,
    );
  }
  return (
    <div
      className={className}
      role="list"
      aria-label={label}
      style={{ position: "relative", overflowY: "auto", height }}
      onScroll={(e) => setScrollTop(e.currentTarget.scrollTop)}
    >
      <div style={{ height: items.length * rowHeight, position: "relative" }}>{rows}</div>
    </div>
  );
}
