import { forwardRef, type ButtonHTMLAttributes } from "react";
import "./controls.css";

export type GlassButtonVariant = "glass" | "glassPrimary" | "glassIcon";

export interface GlassButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: GlassButtonVariant;
}

const variantClasses: Record<GlassButtonVariant, string> = {
  glass: "glass-button",
  glassPrimary: "glass-button glass-primary",
  glassIcon: "glass-button glass-icon",
};

/** The studio's button: translucent, with a primary (accent) and an icon-only variant. */
export const GlassButton = forwardRef<HTMLButtonElement, GlassButtonProps>(function GlassButton(
  { variant = "glass", className, type = "button", ...rest },
  ref,
) {
  const classes = className ? `${variantClasses[variant]} ${className}` : variantClasses[variant];
  return <button ref={ref} type={type} className={classes} {...rest} />;
});
