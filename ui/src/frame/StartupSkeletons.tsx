import { ShimmerView } from "./ShimmerView";

/** Stands in for a page's content while start-up runs. */
export function PageSkeleton() {
  return (
    <div className="page-skeleton" role="status" aria-live="polite" aria-label="Loading workspace">
      <div className="skeleton-segmented">
        <span className="shimmer-line" />
        <span className="shimmer-line" />
      </div>
      <div className="skeleton-card skeleton-generation">
        <ShimmerView className="skeleton-text-block" lines={5} />
        <div className="skeleton-card-footer">
          <span className="shimmer-line" />
          <span className="shimmer-line" />
          <span className="shimmer-line" />
        </div>
      </div>
      <div className="skeleton-card skeleton-output">
        <span className="shimmer-line" />
      </div>
    </div>
  );
}

/** Stands in for the inspector while start-up runs. */
export function InspectorSkeleton() {
  return (
    <div className="inspector-skeleton" aria-hidden="true">
      <section>
        <span className="shimmer-line skeleton-title" />
        <div className="skeleton-row">
          <span className="skeleton-icon" />
          <ShimmerView lines={2} />
        </div>
        <span className="shimmer-line skeleton-button" />
      </section>
      <section>
        <ShimmerView lines={2} />
      </section>
      <section>
        <span className="shimmer-line skeleton-title" />
        <div className="skeleton-chips">
          <span className="shimmer-line" />
          <span className="shimmer-line" />
          <span className="shimmer-line" />
          <span className="shimmer-line" />
        </div>
        <div className="skeleton-voice">
          <ShimmerView lines={2} />
          <span className="shimmer-line skeleton-button" />
        </div>
      </section>
      <section>
        <span className="shimmer-line skeleton-title" />
        <div className="skeleton-knobs">
          <span className="skeleton-knob" />
          <span className="skeleton-knob" />
          <span className="skeleton-knob" />
        </div>
        <ShimmerView lines={3} />
      </section>
    </div>
  );
}
