// The icons a feature tour step may name, under the names the steps use.
export {
  ArrowLeftRight,
  BookOpen,
  Brain,
  Cable,
  CirclePlay,
  History,
  MessageSquareText,
  PanelLeft,
  Settings2,
  SlidersHorizontal,
  Sparkles,
  UsersRound,
  WandSparkles,
} from "lucide-react";
