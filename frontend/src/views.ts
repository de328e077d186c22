// Every view module registers its tab kinds here, once, before the first render.
import "./settings/register";
import "./home/register";
import "./terminal/register";
import "./database/register";
import "./transfer/register";
import "./workspace/register";
