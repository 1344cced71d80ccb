import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { Check, ChevronDown, ChevronLeft, ChevronRight, Search, Tags } from "lucide-react";
import { groupOfTag, tagTriggerLabel, type TagGroup } from "../../lib/voiceLibrary/tagGroups";
import { tagMenuPlacement, type MenuPlacement } from "../../lib/voiceLibrary/tagMenuPosition";

export interface TagFilterDropdownProps {
  groups: readonly TagGroup[];
  value: string;
  onChange: (value: string) => void;
  variant?: "field" | "pill";
  allLabel?: string;
}

/** The tag filter: categories first, then the tags of one category with a search box. */
export function TagFilterDropdown({ groups, value, onChange, variant = "field", allLabel = "Tags" }: TagFilterDropdownProps) {
  const [open, setOpen] = useState(false);
  const [category, setCategory] = useState<string | null>(null);
  const [search, setSearch] = useState("");
  const [placement, setPlacement] = useState<MenuPlacement | null>(null);
  const trigger = useRef<HTMLButtonElement>(null);
  const menu = useRef<HTMLDivElement>(null);

  const place = useCallback(() => {
    const box = trigger.current?.getBoundingClientRect();
    if (box) setPlacement(tagMenuPlacement(box, window.innerWidth, window.innerHeight));
  }, []);

  const close = useCallback(() => {
    setOpen(false);
    trigger.current?.focus();
  }, []);

  useLayoutEffect(() => {
    if (open) place();
  }, [open, place]);

  useEffect(() => {
    if (!open) return;
    const onPointerDown = (event: PointerEvent) => {
      const target = event.target as Node;
      if (!trigger.current?.contains(target) && !menu.current?.contains(target)) setOpen(false);
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") {
        event.stopPropagation();
        close();
      }
    };
    document.addEventListener("pointerdown", onPointerDown);
    document.addEventListener("keydown", onKey, true);
    window.addEventListener("resize", place);
    window.addEventListener("scroll", place, true);
    return () => {
      document.removeEventListener("pointerdown", onPointerDown);
      document.removeEventListener("keydown", onKey, true);
      window.removeEventListener("resize", place);
      window.removeEventListener("scroll", place, true);
    };
  }, [open, place, close]);

  const choose = (next: string) => {
    onChange(next);
    close();
  };

  const toggle = () => {
    setCategory(null);
    setSearch("");
    setOpen((current) => !current);
  };

  const current = groupOfTag(groups, value);
  const group = groups.find((candidate) => candidate.label === category);
  const shownTags = group ? group.tags.filter((tag) => tag.toLowerCase().includes(search.trim().toLowerCase())) : [];

  return (
    <>
      <button
        ref={trigger}
        type="button"
        className={`tag-filter-trigger is-${variant}${value !== "All" ? " is-active" : ""}`}
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={toggle}
      >
        <Tags size={13} />
        <span>{tagTriggerLabel(groups, value, allLabel)}</span>
        <ChevronDown size={13} />
      </button>
      {open && placement
        ? createPortal(
            <div
              ref={menu}
              className={`tag-filter-menu${placement.upward ? " is-upward" : ""}`}
              role="menu"
              style={{ left: placement.left, top: placement.top, width: placement.width, maxHeight: placement.maxHeight }}
            >
              {group ? (
                <>
                  <button type="button" className="tag-filter-back" onClick={() => setCategory(null)}>
                    <ChevronLeft size={14} /> Categories
                  </button>
                  <label className="tag-filter-search">
                    <Search size={13} />
                    <input
                      autoFocus
                      value={search}
                      placeholder={`Search ${group.label.toLowerCase()}...`}
                      onChange={(event) => setSearch(event.target.value)}
                    />
                  </label>
                  <div className="tag-filter-list">
                    {shownTags.length === 0 ? <p className="tag-filter-empty">No tags found.</p> : null}
                    {shownTags.map((tag) => (
                      <button key={tag} type="button" role="menuitem" className="tag-filter-row" onClick={() => choose(tag)}>
                        <span>{tag}</span>
                        {tag.toLowerCase() === value.toLowerCase() ? <Check size={14} /> : null}
                      </button>
                    ))}
                  </div>
                </>
              ) : (
                <>
                  <h4 className="tag-filter-heading">Tag categories</h4>
                  <div className="tag-filter-list">
                    <button type="button" role="menuitem" className="tag-filter-row" onClick={() => choose("All")}>
                      <span>All tags</span>
                      {value === "All" ? <Check size={14} /> : null}
                    </button>
                    {groups.map((candidate) => (
                      <button
                        key={candidate.label}
                        type="button"
                        role="menuitem"
                        className={`tag-filter-row${current?.label === candidate.label ? " is-current" : ""}`}
                        onClick={() => {
                          setCategory(candidate.label);
                          setSearch("");
                        }}
                      >
                        <span>{candidate.label}</span>
                        <small>{candidate.tags.length}</small>
                        <ChevronRight size={14} />
                      </button>
                    ))}
                  </div>
                </>
              )}
            </div>,
            document.body,
          )
        : null}
    </>
  );
}
