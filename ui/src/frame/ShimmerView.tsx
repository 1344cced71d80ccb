/** A decorative block of shimmer lines shown while data loads. */
export function ShimmerView({ className, lines = 3 }: { className?: string; lines?: number }) {
  return (
    <div className={`shimmer-view${className ? ` ${className}` : ""}`} aria-hidden="true">
      {Array.from({ length: lines }, (_, index) => (
        <span key={index} className="shimmer-line" />
      ))}
    </div>
  );
}
