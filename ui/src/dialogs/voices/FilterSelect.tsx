import type { ReactNode } from "react";
import { countOf } from "../../lib/text/counts";

export interface FilterSelectProps {
  label: string;
  value: string | number;
  /** Options shown as their own values; `children` give other options. */
  values?: readonly string[];
  onChange: (value: string) => void;
  children?: ReactNode;
}

/** A labelled filter of the voice lists. */
export function FilterSelect({ label, value, values, onChange, children }: FilterSelectProps) {
  return (
    <label className="vp-select">
      <span>{label}</span>
      <select value={value} onChange={(event) => onChange(event.target.value)}>
        {children ?? values?.map((item) => <option key={item}>{item}</option>)}
      </select>
    </label>
  );
}

const RATINGS = [5, 4, 3, 2, 1];

/** "Rating": all voices, or those of a number of stars. */
export function RatingFilter({ value, onChange }: { value: number; onChange: (rating: number) => void }) {
  return (
    <FilterSelect label="Rating" value={value} onChange={(rating) => onChange(Number(rating))}>
      <option value={0}>All</option>
      {RATINGS.map((stars) => (
        <option key={stars} value={stars}>{countOf(stars, "star")}</option>
      ))}
    </FilterSelect>
  );
}
