/** A decorative block of shimmer lines shown while data loads; `still` when nothing is on its way. */
export function ShimmerView({ className, lines = 3, still = false }: { className?: string; lines?: number; still?: boolean }) {
  return (
    <div className={`shimmer-view${still ? " still" : ""}${className ? ` ${className}` : ""}`} aria-hidden="true">
      {Array.from({ length: lines }, (_, index) => (
        <span key={index} className="shimmer-line" />
      ))}
    </div>
  );
}
